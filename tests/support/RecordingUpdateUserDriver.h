#pragma once

#include "update/FailedInstall.h"
#include "update/UpdateCheckDecision.h"
#include "update/UpdateUserDriver.h"

#include <QList>
#include <QString>

// Keeps what the update service told its driver, in order, and passes each call on to the
// driver behind it (the standard one, whose panel and alerts tests read), if any. Without one,
// every question is answered `answer`.
class RecordingUpdateUserDriver final : public UpdateUserDriver
{
public:
    enum class Call { CheckOutcome, FailedInstall, DownloadStarted, Progress, Verifying, PreparingInstall, PreparingProgress, ReadyToInstall, Error, Dismiss };

    struct Record
    {
        Call call;
        UpdateCheckDecision::Outcome outcome = UpdateCheckDecision::Outcome::Nothing; // CheckOutcome
        QString version;                                                              // DownloadStarted
        QString fileName;                                                             // DownloadStarted
        DownloadProgress progress;                                                    // Progress, PreparingProgress (done, total)
        UpdateFailure failure;                                                        // Error
    };

    explicit RecordingUpdateUserDriver(UpdateUserDriver *next = nullptr) : m_next(next) {}

    QList<Record> records;
    Choice answer = Choice::Later;

    // The calls in order, a run of progress reports counted as one.
    QList<Call> calls() const
    {
        QList<Call> sequence;
        for (const Record &record : records) {
            const bool progress = record.call == Call::Progress || record.call == Call::PreparingProgress;
            if (!progress || sequence.isEmpty() || sequence.last() != record.call)
                sequence.append(record.call);
        }
        return sequence;
    }
    QList<UpdateFailure> failures() const
    {
        QList<UpdateFailure> found;
        for (const Record &record : records) {
            if (record.call == Call::Error)
                found.append(record.failure);
        }
        return found;
    }

    Choice showCheckOutcome(const UpdateCheckDecision &decision, const QString &currentVersion) override
    {
        records.append({Call::CheckOutcome, decision.outcome, {}, {}, {}, {}});
        return m_next ? m_next->showCheckOutcome(decision, currentVersion) : answer;
    }
    void showFailedInstall(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved) override
    {
        records.append({Call::FailedInstall, {}, failure.version, {}, {}, {}});
        if (m_next)
            m_next->showFailedInstall(failure, runningVersion, packageRemoved);
    }
    void showDownloadStarted(const QString &version, const QString &fileName) override
    {
        records.append({Call::DownloadStarted, {}, version, fileName, {}, {}});
        if (m_next)
            m_next->showDownloadStarted(version, fileName);
    }
    void showDownloadProgress(const DownloadProgress &progress) override
    {
        records.append({Call::Progress, {}, {}, {}, progress, {}});
        if (m_next)
            m_next->showDownloadProgress(progress);
    }
    void showVerifying() override
    {
        records.append({Call::Verifying, {}, {}, {}, {}, {}});
        if (m_next)
            m_next->showVerifying();
    }
    void showPreparingProgress(qint64 done, qint64 total) override
    {
        records.append({Call::PreparingProgress, {}, {}, {}, DownloadProgress{done, total}, {}});
        if (m_next)
            m_next->showPreparingProgress(done, total);
    }
    void showPreparingInstall() override
    {
        records.append({Call::PreparingInstall, {}, {}, {}, {}, {}});
        if (m_next)
            m_next->showPreparingInstall();
    }
    void showReadyToInstall() override
    {
        records.append({Call::ReadyToInstall, {}, {}, {}, {}, {}});
        if (m_next)
            m_next->showReadyToInstall();
    }
    void showUpdateError(const UpdateFailure &failure) override
    {
        records.append({Call::Error, {}, {}, {}, {}, failure});
        if (m_next)
            m_next->showUpdateError(failure);
    }
    void dismiss() override
    {
        records.append({Call::Dismiss, {}, {}, {}, {}, {}});
        if (m_next)
            m_next->dismiss();
    }

private:
    UpdateUserDriver *m_next;
};

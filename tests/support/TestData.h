#pragma once

#include <QByteArray>
#include <QString>

// The files of a test's own data folder. Each test is given its folder as QUELMARI_TEST_DATA
// (the data folder beside its source), so the folder is handed in:
// TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/newer.json")).
namespace TestData {

QString path(const QString &dataFolder, const QString &name);
// The file's bytes; a missing fixture ends the run, naming it.
QByteArray read(const QString &dataFolder, const QString &name);

} // namespace TestData

// The apply script's quoting. The input gives the three values: eight bytes of process
// identifier, then the package path and the target path as UTF-8, each after a length of two
// bytes (little-endian; a length past the end takes what is left, a missing one is empty), so a
// value may hold any byte, NUL included. A value with a NUL must be refused: no script is made.
// For every other input:
//  (a) in this process, a model of how bash reads a double-quoted word finds each value between
//      its quotes, equal byte for byte to what was inserted, with no unescaped $ or `, no
//      backslash right after a non-ASCII byte, and the script around the three lines exactly as
//      it always is;
//  (b) two bash processes started once per fuzzing process (env -i bash --noprofile --norc in a
//      temporary folder; one in the C locale, one in zh_CN.GBK, where a non-ASCII byte and a
//      backslash can read as one character) run the three assignment lines exactly as the script
//      has them and print the values back, which must come back byte for byte; and for the first
//      100 inputs and every 1000th after them, bash -n parses the whole script.
// Any difference aborts.
#include "update/ApplyScript.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "fuzz_applyscript: %s\n%s\n", what, detail.constData());
    std::abort();
}

// One double-quoted word as bash reads it, starting at the opening quote: a backslash keeps its
// meaning only before $ ` " \ and a line feed (which it joins to the line before); $ and `
// would begin an expansion and are refused here; the first unescaped " ends the word, unless
// another " follows at once and goes on with the same word. A backslash right after a byte of a
// non-ASCII character is refused too: in GBK, GB 18030, Big5 or Shift_JIS bash would read the
// two as one character.
std::optional<QByteArray> readDoubleQuoted(const QByteArray &text, qsizetype &at)
{
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    QByteArray word;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
                continue;
            }
            at = i + 1;
            return word;
        }
        if (c == '$' || c == '`')
            return std::nullopt;
        if (c == '\\' && (uchar(text[i - 1]) >= 0x80))
            return std::nullopt;
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '$' || next == '`' || next == '"' || next == '\\') {
                word += next;
                ++i;
                continue;
            }
            if (next == '\n') {
                ++i;
                continue;
            }
        }
        word += c;
    }
    return std::nullopt; // never closed
}

// The fixed parts of every script, taken from one made with empty values.
struct Template
{
    QByteArray head;      // up to and including OLD_PID=
    QByteArray between1;  // line feed and DMG_PATH=
    QByteArray between2;  // line feed and TARGET_APP=
    QByteArray tail;      // everything after the closing quote of the target
};

const Template &scriptTemplate()
{
    static const Template parts = [] {
        const std::optional<QString> script = applyScriptText(0, QString(), QString());
        if (!script)
            fail("the script refuses empty values");
        const QByteArray text = script->toUtf8();
        const QByteArray pid = "OLD_PID=\"0\"";
        const QByteArray dmg = "\nDMG_PATH=\"\"";
        const QByteArray target = "\nTARGET_APP=\"\"";
        const qsizetype p = text.indexOf(pid);
        const qsizetype d = text.indexOf(dmg);
        const qsizetype t = text.indexOf(target);
        if (p < 0 || d != p + pid.size() || t != d + dmg.size())
            fail("the script no longer has its three assignment lines together", text);
        return Template{text.left(p + 8), "\nDMG_PATH=", "\nTARGET_APP=", text.mid(t + target.size())};
    }();
    return parts;
}

// (a): the three values where they belong and nothing else changed. Returns the three
// assignment lines as the script has them.
QByteArray checkWithModel(const QByteArray &script, const QByteArray (&values)[3])
{
    const Template &parts = scriptTemplate();
    if (!script.startsWith(parts.head))
        fail("the script's beginning changed", script);
    const qsizetype linesStart = parts.head.size() - 8;
    qsizetype at = parts.head.size();
    const QByteArray *before[3] = {nullptr, &parts.between1, &parts.between2};
    for (int i = 0; i < 3; ++i) {
        if (before[i]) {
            if (!QByteArrayView(script).sliced(at).startsWith(*before[i]))
                fail("an assignment line does not begin where it should", script);
            at += before[i]->size();
        }
        const std::optional<QByteArray> read = readDoubleQuoted(script, at);
        if (!read)
            fail("a value is not one safe double-quoted word", script);
        if (*read != values[i])
            fail("a value reads back differently", *read + "\n---\n" + values[i]);
    }
    if (QByteArrayView(script).sliced(at) != parts.tail)
        fail("the script after the values changed", script);
    return script.mid(linesStart, at - linesStart) + '\n';
}

// Runs a program to its end with the given environment; its exit status, or -1.
int runToEnd(const char *program, char *const argv[], char *const envp[])
{
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0)
        return -1;
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary folder of this process, with the files the bash readers source and a locale
// made for them.
class Workspace
{
public:
    Workspace()
    {
        std::signal(SIGPIPE, SIG_IGN);
        char dir[] = "/tmp/fuzz_applyscript-XXXXXX";
        if (!::mkdtemp(dir))
            fail("no temporary folder");
        m_dir = dir;
        const std::string locales = m_dir + "/locales";
        const std::string gbk = locales + "/zh_CN.GBK";
        ::mkdir(locales.c_str(), 0700);
        char *argv[] = {const_cast<char *>("localedef"), const_cast<char *>("-i"), const_cast<char *>("zh_CN"),
                        const_cast<char *>("-f"), const_cast<char *>("GBK"), const_cast<char *>(gbk.c_str()), nullptr};
        char *envp[] = {nullptr};
        if (runToEnd("/usr/bin/localedef", argv, envp) != 0)
            fail("localedef cannot make zh_CN.GBK (Debian package locales)");
    }

    ~Workspace()
    {
        // Gone with the process: a plain rm -r of a folder of our own.
        char *argv[] = {const_cast<char *>("rm"), const_cast<char *>("-rf"), const_cast<char *>(m_dir.c_str()), nullptr};
        char *envp[] = {nullptr};
        runToEnd("/bin/rm", argv, envp);
    }

    const std::string &dir() const { return m_dir; }

    void writeFile(const char *name, const QByteArray &bytes) const
    {
        const std::string path = m_dir + '/' + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t written = -1;
        if (fd >= 0) {
            do
                written = ::write(fd, bytes.constData(), size_t(bytes.size()));
            while (written < 0 && errno == EINTR);
        }
        if (written != ssize_t(bytes.size()))
            fail("cannot write a file for bash");
        ::close(fd);
    }

    void parseWhole(const QByteArray &script) const
    {
        writeFile("script.sh", script);
        const std::string path = m_dir + "/script.sh";
        char *argv[] = {const_cast<char *>("bash"), const_cast<char *>("-n"), const_cast<char *>(path.c_str()), nullptr};
        char *envp[] = {nullptr};
        if (runToEnd("/bin/bash", argv, envp) != 0)
            fail("bash -n refuses the script", script);
    }

private:
    std::string m_dir;
};

// A bash that reads the assignment lines, started once: env -i bash --noprofile --norc, in the
// workspace, with nothing in its environment but the locale given.
class Bash
{
public:
    Bash(const Workspace &workspace, const std::string &locale)
    {
        int toBash[2], fromBash[2];
        if (::pipe(toBash) != 0 || ::pipe(fromBash) != 0)
            fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toBash[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromBash[1], 1);
        posix_spawn_file_actions_addclose(&actions, toBash[1]);
        posix_spawn_file_actions_addclose(&actions, fromBash[0]);
        const std::string locpath = "LOCPATH=" + workspace.dir() + "/locales";
        const std::string lcAll = "LC_ALL=" + locale;
        std::vector<char *> argv{const_cast<char *>("env"), const_cast<char *>("-i")};
        if (!locale.empty()) {
            argv.push_back(const_cast<char *>(locpath.c_str()));
            argv.push_back(const_cast<char *>(lcAll.c_str()));
        }
        for (const char *arg : {"/bin/bash", "--noprofile", "--norc"})
            argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
        char *envp[] = {nullptr};
        if (posix_spawn(&m_pid, "/usr/bin/env", &actions, nullptr, argv.data(), envp) != 0)
            fail("bash cannot be started");
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBash[0]);
        ::close(fromBash[1]);
        m_in = toBash[1];
        m_out = fromBash[0];
        // posix_spawn has no working directory of its own here: bash's first command sets it.
        send("cd '" + workspace.dir() + "' || exit 1\n");
    }

    ~Bash()
    {
        ::close(m_in);
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }

    // Sources the lines from a file (bash reads a pipe one byte at a time) and compares the
    // three values it prints with what was inserted.
    void readBack(const char *file, const QByteArray (&values)[3], const char *who)
    {
        send(std::string(". ./") + file + "\n");
        for (int i = 0; i < 4; ++i) {
            const QByteArray field = readField();
            if (i < 3 && field != values[i])
                fail(who, field + "\n---\n" + values[i]);
            if (i == 3 && field != "quelmari-end")
                fail(who, "printed more or less than the three values: " + field);
        }
    }

private:
    void send(const std::string &command)
    {
        ssize_t sent;
        do
            sent = ::write(m_in, command.data(), command.size());
        while (sent < 0 && errno == EINTR);
        if (sent != ssize_t(command.size()))
            fail("bash is gone");
    }

    QByteArray readField()
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\0');
            if (end >= 0) {
                const QByteArray field = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return field;
            }
            // libFuzzer's own timer interrupts waits now and then: they are taken up again.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd ready{m_out, POLLIN, 0};
                const int polled = ::poll(&ready, 1, int(std::max<qint64>(left.count(), 0)));
                if (polled == 1)
                    break;
                if (polled == 0 || errno != EINTR)
                    fail("bash did not answer within 10 s");
            }
            char chunk[65536];
            ssize_t got;
            do
                got = ::read(m_out, chunk, sizeof chunk);
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                fail("bash ended");
            m_buffer.append(chunk, got);
        }
    }

    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Workspace workspace;
    static Bash plain(workspace, std::string());
    static Bash gbk(workspace, "zh_CN.GBK");
    static quint64 count = 0;

    qint64 pid = 0;
    const size_t pidBytes = std::min(size, sizeof pid);
    std::memcpy(&pid, data, pidBytes);
    size_t at = pidBytes;
    const auto nextValue = [&] {
        size_t length = 0;
        for (int i = 0; i < 2 && at < size; ++i)
            length |= size_t(data[at++]) << (8 * i);
        length = std::min(length, size - at);
        const QByteArray value(reinterpret_cast<const char *>(data) + at, qsizetype(length));
        at += length;
        return QString::fromUtf8(value);
    };
    const QString dmg = nextValue();
    const QString target = nextValue();

    const std::optional<QString> text = applyScriptText(pid, dmg, target);
    if (dmg.contains(QChar(0)) || target.contains(QChar(0))) {
        // bash would drop the NUL and join what is around it: nothing to run.
        if (text)
            fail("a value with a NUL went into a script", text->toUtf8());
        if (bashDoubleQuoted(dmg.contains(QChar(0)) ? dmg : target))
            fail("a value with a NUL was quoted");
        return 0;
    }
    if (!text)
        fail("a script was refused for values without a NUL", dmg.toUtf8() + "\n---\n" + target.toUtf8());
    const QByteArray script = text->toUtf8();
    const QByteArray values[3] = {QByteArray::number(pid), dmg.toUtf8(), target.toUtf8()};
    const QByteArray lines = checkWithModel(script, values);
    workspace.writeFile("lines.sh", lines + "printf '%s\\0' \"$OLD_PID\" \"$DMG_PATH\" \"$TARGET_APP\"\n"
                                             "printf 'quelmari-end\\0'\n");
    plain.readBack("lines.sh", values, "bash printed a value differently");
    gbk.readBack("lines.sh", values, "bash in zh_CN.GBK printed a value differently");
    if (count < 100 || count % 1000 == 0)
        workspace.parseWhole(script);
    ++count;
    return 0;
}

#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

// Root reads and writes a folder whatever its mode. For a fault that only a mode can make (a
// folder nobody may list), a test run as root goes on as the user nobody for the rest of a scope:
// the tree is handed to nobody, the real and effective ids become nobody's (so access() and
// open() judge alike), and root comes back at the end, which the saved set-user-ID allows. For an
// ordinary user it does nothing. The switch covers every thread of the process.
class AsNobody
{
public:
    explicit AsNobody(const QString &tree);
    ~AsNobody();
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    // False when the switch could not be made; the test cannot then show the fault.
    bool ok() const { return m_ok; }

private:
    bool m_switched = false;
    bool m_ok = true;
    std::vector<gid_t> m_groups;
};

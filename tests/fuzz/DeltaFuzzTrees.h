// The fixed base bundle of fuzz_bundledelta and the bundles its seeds lead to (delta_seeds makes
// them). Both programs build the base from here, so the seeds carry the base digest the target
// checks against. Small on purpose: every input lists and hashes the base twice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeltaFuzz {

struct Item
{
    char type = 'f';  // 'd' folder, 'f' file, 'l' link
    std::string path; // relative, parents listed before their children
    std::string data; // a file's content or a link's target
    unsigned mode = 0644;
};
using Tree = std::vector<Item>;

// A start script of about 1.5 kB: enough text that a small edit travels as a patch.
inline std::string script(const std::string &version)
{
    std::string text = "#!/bin/sh\n# start script\nset -eu\n";
    for (int i = 0; i < 40; ++i)
        text += "step" + std::to_string(i) + "() { echo \"step " + std::to_string(i) + " of 40\"; }\n";
    text += "echo \"version " + version + "\"\n";
    return text;
}

inline Tree baseTree()
{
    return {
        {'d', "Contents", {}, 0755},
        {'l', "Contents/Current", "MacOS/run", 0},
        {'f', "Contents/Info.plist", "<plist>1.0</plist>\n", 0644},
        {'d', "Contents/MacOS", {}, 0755},
        {'f', "Contents/MacOS/run", script("1.0"), 0755},
        {'d', "Contents/Resources", {}, 0700},
        {'f', "Contents/Resources/empty", {}, 0600},
    };
}

struct SeedTarget
{
    const char *name;
    Tree tree;
};

// What each seed turns the base into; every kind of entry and op appears in one of them.
inline std::vector<SeedTarget> seedTargets()
{
    const Tree base = baseTree();
    std::string edited = script("1.0");
    edited.replace(edited.find("step 20 of 40"), 13, "step twenty of 40");
    return {
        {"unchanged", base},
        {"to-empty", {}},
        {"from-patch", {
            {'d', "Contents", {}, 0755},
            {'l', "Contents/Current", "MacOS/run", 0},
            {'f', "Contents/Info.plist", "<plist>2.0</plist>\n", 0644},
            {'d', "Contents/MacOS", {}, 0755},
            {'f', "Contents/MacOS/run", edited + "echo \"version 2.0\"\n", 0755},
            {'d', "Contents/Resources", {}, 0700},
            {'f', "Contents/Resources/empty", {}, 0600},
        }},
        {"moves-and-modes", {
            {'d', "Contents", {}, 0755},
            {'l', "Contents/Current", "../Contents/MacOS/start", 0},
            {'f', "Contents/Info.plist", "<plist>1.0</plist>\n", 0600},
            {'d', "Contents/MacOS", {}, 0555},
            {'f', "Contents/MacOS/start", script("1.0"), 0555},
            {'d', "Contents/Resources", {}, 0755},
            {'d', "Contents/Resources/a", {}, 0755},
            {'d', "Contents/Resources/a/b", {}, 0700},
            {'l', "Contents/Resources/a/b/up", "../../../Info.plist", 0},
            {'f', "Contents/Resources/a/b/plist copy", "<plist>1.0</plist>\n", 0644},
            {'f', "Contents/Resources/\xe8\xaf\xb4\xe6\x98\x8e.txt", "\xe8\xaf\xb4\xe6\x98\x8e\n", 0644},
        }},
        {"kinds-swapped", {
            {'d', "Contents", {}, 0755},
            {'f', "Contents/Current", "MacOS/run\n", 0644},
            {'d', "Contents/Info.plist", {}, 0755},
            {'f', "Contents/Info.plist/inner", {}, 0644},
            {'d', "Contents/MacOS", {}, 0755},
            {'f', "Contents/MacOS/run", script("1.0"), 0755},
            {'l', "Contents/Resources", "MacOS/.", 0},
        }},
    };
}

// Makes tree under root, which must not exist; folders get their modes last, deepest first.
inline bool makeTree(const std::string &root, const Tree &tree)
{
    if (::mkdir(root.c_str(), 0755) != 0)
        return false;
    for (const Item &item : tree) {
        const std::string path = root + '/' + item.path;
        if (item.type == 'd') {
            if (::mkdir(path.c_str(), 0700) != 0)
                return false;
        } else if (item.type == 'l') {
            if (::symlink(item.data.c_str(), path.c_str()) != 0)
                return false;
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            const ssize_t put = ::write(fd, item.data.data(), item.data.size());
            const bool ok = put == ssize_t(item.data.size()) && ::fchmod(fd, mode_t(item.mode)) == 0;
            ::close(fd);
            if (!ok)
                return false;
        }
    }
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
        if (it->type == 'd' && ::chmod((root + '/' + it->path).c_str(), mode_t(it->mode)) != 0)
            return false;
    return true;
}

// Removes path and what is under it, never following a link; read-only folders are opened first.
inline void removeTree(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), S_IRWXU);
    std::vector<std::string> names;
    if (const std::unique_ptr<DIR, int (*)(DIR *)> dir{::opendir(path.c_str()), &::closedir}) {
        while (const dirent *item = ::readdir(dir.get())) {
            const std::string name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
    }
    for (const std::string &name : names)
        removeTree(path + '/' + name);
    ::rmdir(path.c_str());
}

} // namespace DeltaFuzz

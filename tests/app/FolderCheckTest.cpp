// Which folders may take the recordings, on a made-up file system of each style: the rules
// decide on the path and on the facts of the levels that exist, never on anything else.

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "app/FolderCheck.h"

namespace qingtong {
namespace {

struct Entry {
    // Whether this level is a folder, as opposed to a file.
    bool directory;
    // Whether the user owns this level.
    bool mine;
    std::string resolved;   // "" : the path itself
};

PathFactsSource factsFrom(const std::map<std::string, Entry>& tree)
{
    // A path missing from the map yields default facts, which report it as not existing; this is
    // how paths to be created are modelled.
    return [tree](const std::string& path) {
        PathFacts facts;
        auto it = tree.find(path);
        if (it == tree.end())
            return facts;
        facts.exists = true;
        facts.isDirectory = it->second.directory;
        facts.ownedByUser = it->second.mine;
        // An empty resolved text means the path resolves to itself; a non-empty one models a link
        // to another place.
        facts.resolved = it->second.resolved.empty() ? path : it->second.resolved;
        return facts;
    };
}

struct Case {
    std::string path;
    FolderVerdict verdict;
};

void expectVerdicts(const std::map<std::string, Entry>& tree, const std::vector<Case>& cases, PathStyle style)
{
    // The path is streamed with a failed expectation so the failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(checkFolder(c.path, factsFrom(tree), style), c.verdict) << c.path;
}

TEST(FolderCheckTest, PosixFolders)
{
    // Only listed paths exist: /home/me and its contents are the user's, while /home/other and
    // /srv are not. etc-link points to /etc, and elsewhere points to an owned place under /srv.
    const std::map<std::string, Entry> tree = {
        {"/", {true, false, ""}},
        {"/home", {true, false, ""}},
        {"/home/me", {true, true, ""}},
        {"/home/me/rec", {true, true, ""}},
        {"/home/me/list.txt", {false, true, ""}},
        {"/home/me/etc-link", {true, false, "/etc"}},
        {"/home/me/elsewhere", {true, true, "/srv/media/rec"}},
        {"/home/other", {true, false, ""}},
        {"/srv", {true, false, ""}},
        {"/run/media/me/usb", {true, true, ""}},
        {"/var/lib/qingtong", {true, true, ""}},
    };
    // Paths missing from the tree, such as /home/me/new/deeper, are expected to be judged by the
    // nearest level that exists. Following etc-link to /etc makes it a system folder despite its
    // harmless name, and a path below list.txt fails because that level is a file.
    expectVerdicts(tree, {
        {"/home/me/rec", FolderVerdict::Ok},
        {"/home/me/rec/", FolderVerdict::Ok},
        {"/home/me//./rec", FolderVerdict::Ok},
        {"/home/me/new/deeper", FolderVerdict::Ok},          // made inside a folder of mine
        {"/home/me/elsewhere/x", FolderVerdict::Ok},         // a link to a folder of mine
        {"/run/media/me/usb/录像", FolderVerdict::Ok},
        {"/var/lib/qingtong/rec", FolderVerdict::Ok},
        {"", FolderVerdict::Empty},
        {"rec", FolderVerdict::NotAbsolute},
        {"../..", FolderVerdict::NotAbsolute},
        {"~/rec", FolderVerdict::NotAbsolute},
        {"C:\\rec", FolderVerdict::NotAbsolute},
        {"/home/me/../../etc", FolderVerdict::ParentStep},
        {"/home/me/rec/..", FolderVerdict::ParentStep},
        {"/", FolderVerdict::SystemFolder},
        {"/etc", FolderVerdict::SystemFolder},
        {"/etc/cron.d", FolderVerdict::SystemFolder},
        {"/usr/local/rec", FolderVerdict::SystemFolder},
        {"/proc/self", FolderVerdict::SystemFolder},
        {"/dev", FolderVerdict::SystemFolder},
        {"/boot/x", FolderVerdict::SystemFolder},
        {"/run/user/1000", FolderVerdict::SystemFolder},
        {"/var", FolderVerdict::SystemFolder},
        {"/var/lib", FolderVerdict::SystemFolder},
        {"/var/log/rec", FolderVerdict::SystemFolder},
        {"/home", FolderVerdict::SystemFolder},
        {"/tmp", FolderVerdict::SystemFolder},
        {"/home/me/etc-link", FolderVerdict::SystemFolder},    // the name is harmless, the place is not
        {"/home/me/etc-link/new", FolderVerdict::SystemFolder},
        {"/home/me/list.txt", FolderVerdict::NotAFolder},
        {"/home/me/list.txt/rec", FolderVerdict::NotAFolder},
        {"/home/other", FolderVerdict::NotOwned},
        {"/home/other/rec", FolderVerdict::NotOwned},           // would be made in another's folder
        {"/srv/rec", FolderVerdict::NotOwned},
    }, PathStyle::Posix);
}

TEST(FolderCheckTest, WindowsFolders)
{
    const std::map<std::string, Entry> tree = {
        {"C:\\", {true, false, ""}},
        {"C:\\Users", {true, false, ""}},
        {"C:\\Users\\me", {true, true, ""}},
        {"D:\\", {true, true, ""}},
        {"\\\\nas\\share", {true, true, ""}},
    };
    expectVerdicts(tree, {
        {"C:\\Users\\me\\Videos\\录像", FolderVerdict::Ok},
        {"c:/Users/me", FolderVerdict::Ok},
        {"D:\\rec", FolderVerdict::Ok},
        {"\\\\nas\\share\\rec", FolderVerdict::Ok},
        {"rec", FolderVerdict::NotAbsolute},
        {"C:rec", FolderVerdict::NotAbsolute},
        {"\\rec", FolderVerdict::NotAbsolute},
        {"C:\\Users\\me\\..\\..\\Windows", FolderVerdict::ParentStep},
        {"C:\\", FolderVerdict::SystemFolder},
        {"D:", FolderVerdict::NotAbsolute},
        {"C:\\Windows", FolderVerdict::SystemFolder},
        {"c:\\WINDOWS\\Temp", FolderVerdict::SystemFolder},
        {"C:\\Program Files\\rec", FolderVerdict::SystemFolder},
        {"C:\\Program Files (x86)", FolderVerdict::SystemFolder},
        {"C:\\ProgramData\\rec", FolderVerdict::SystemFolder},
        {"C:\\Users", FolderVerdict::SystemFolder},
        {"C:\\rec", FolderVerdict::NotOwned},
        {"E:\\rec", FolderVerdict::NotAFolder},   // no such drive
    }, PathStyle::Windows);
}

} // namespace
} // namespace qingtong

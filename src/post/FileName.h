#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Text.h"

// The names of recordings: a template of literal text and fields, "/" making folders, turned
// into a path relative to the recording folder. Every field is untrusted text (a nickname, a
// room title) and is cleaned so that no value can name a place outside that folder; the
// template itself is checked when it is read and refused, with the reason, when it could.
namespace qingtong::post {

// Longest file or folder name the file system takes, in bytes of its (UTF-8) encoding.
constexpr std::size_t kMaxNameBytes = 255;
// What a recording's file name needs after the template's text: a collision number
// ("_99999"), the extension (".flv", ".mp4") and the suffix of a conversion's temporary file
// (".part").
constexpr std::size_t kFileNameTail = 6 + 4 + 5;

// The template that gives the names recordings always had: nickname, "_", twelve digits of
// the local start time.
inline constexpr const char* kDefaultFileNameTemplate = "{nickname}_{start:%Y%m%d%H%M}";

// What the fields of one file name are filled with (GBK texts, as the list holds them).
struct FileNameFields {
    Text nickname;
    Text account;     // the user's short id
    Text userId;
    Text room;        // the live room's id
    Text title;       // the room's title
    std::time_t start = 0;  // when the file began (local time is used)
    int part = 1;           // the file's number within its broadcast, from 1
};

class FileNameTemplate {
public:
    enum class Field { Nickname, Account, UserId, Room, Title, Start, Part };
    struct Piece {
        bool separator = false;  // "/"
        bool isField = false;
        Text literal;            // literal text (when neither separator nor field)
        Field field = Field::Nickname;
        Text format;             // {start:FORMAT}: the format, checked
    };

    // Reads a template. False, with `error` saying what is wrong and where, when it has an
    // unknown field, an unclosed brace, an unsupported time conversion, text no file name
    // may hold, an absolute path or drive, an empty, "." or ".." folder, a reserved device
    // name, or literal text too long for a name.
    bool parse(const Text& text, std::string& error);

    // The path for `fields`, relative to the recording folder, levels separated by "/",
    // without extension. Always a safe relative path when parse() succeeded: no level is
    // empty, ".", "..", hidden, a device name, ends in "." or " ", or holds a character no
    // file name may hold; each level fits kMaxNameBytes (the last with room for
    // kFileNameTail), long field values being shortened, the longest first.
    Text render(const FileNameFields& fields) const;

    const std::vector<Piece>& pieces() const { return m_pieces; }

private:
    std::vector<Piece> m_pieces;
};

// A template's path for `fields`, or "" with `error` set when the template does not parse.
Text renderFileName(const Text& templateText, const FileNameFields& fields, std::string& error);

// The cleaning every field value gets: the nine characters no file name may hold removed,
// control characters replaced by "_".
Text cleanedFieldText(const Text& value);
// `text` cut on a character boundary so that its UTF-8 form takes at most `limit` bytes.
Text shortenToUtf8Bytes(const Text& text, std::size_t limit);
// Bytes `text` (GBK) takes in UTF-8, counting every double-byte character as 3.
std::size_t utf8Bytes(const Text& text);
// ASCII spaces and full-width spaces removed.
Text withoutSpaces(const Text& text);
// True when `name` is one Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9),
// whatever its case and whatever follows a first ".".
bool isReservedDeviceName(const Text& name);

} // namespace qingtong::post

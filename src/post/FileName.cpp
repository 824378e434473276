/*
 * Turns a recording's file-name template into a relative path, working on GBK text while counting
 * sizes as the UTF-8 bytes the file system will see. FileNameTemplate::parse splits the template
 * into pieces (literal text, fields, "/" separators). It refuses what could leave the recording
 * folder or outgrow a name, and only then fills m_pieces. render walks those pieces one level at a
 * time: it fills the fields, shares the room left in each level among the text fields with
 * fairCap, and makes each level creatable with settleLevel. The helpers step through text with
 * charLengthAt, so a double-byte character is never split.
 */
#include "post/FileName.h"

#include <algorithm>
#include <string_view>

#include "platform/gbkText.h"
#include "platform/localTime.h"

namespace qingtong::post {

namespace {

// Upper bounds on the size of the template and of a {start:FORMAT}; parse refuses longer input.
constexpr std::size_t kMaxTemplateBytes = 1024;
constexpr std::size_t kMaxFormatBytes = 64;
// Widest a number of {part} gets (a 32-bit int).
constexpr std::size_t kPartBytes = 10;
// Room the fields of a level keep at least, beyond its literal text.
constexpr std::size_t kFieldRoom = 16;

constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

// Works on single bytes: bytes below 0x20 and the byte 0x7F.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Characters no file name may hold on either system ("/" separates levels and is handled
// before this).
bool isForbiddenInName(char c)
{
    switch (c) {
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return isControl(static_cast<unsigned char>(c));
    }
}

// Pairs each name accepted inside braces with its field; parse compares names exactly, so case
// matters.
struct FieldName {
    const char* name;
    FileNameTemplate::Field field;
};
constexpr FieldName kFields[] = {
    {"nickname", FileNameTemplate::Field::Nickname}, {"account", FileNameTemplate::Field::Account},
    {"userId", FileNameTemplate::Field::UserId},     {"room", FileNameTemplate::Field::Room},
    {"title", FileNameTemplate::Field::Title},       {"start", FileNameTemplate::Field::Start},
    {"part", FileNameTemplate::Field::Part},
};

// The local time as fourteen digits yyyyMMddHHmmss; the conversions take their part of it.
Text timeDigits(std::time_t when) { return formatLocalTime(when, "yyyyMMdd", "HHmmss", true); }

// Expands a checked {start:FORMAT}.
Text expandStart(const Text& format, const Text& digits)
{
    Text out;
    for (std::size_t i = 0; i < format.size();) {
        const std::size_t length = charLengthAt(format, i);
        // A "%" is read as a conversion only when it is a single-byte character with a byte after
        // it; a double-byte character is copied whole below, so its second byte is never taken for
        // "%".
        if (length == 1 && format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            i += 2;
            // When the time could not be given as fourteen digits, each conversion expands to
            // nothing, except "%%", which still gives "%".
            if (digits.size() < 14) {
                out += c == '%' ? "%" : "";
                continue;
            }
            switch (c) {
            // The digits run yyyyMMddHHmmss: %Y takes the first four, %y the two after the
            // century, %M the eleventh and twelfth, and %S the last two.
            case 'Y': out.append(digits, 0, 4); break;
            case 'y': out.append(digits, 2, 2); break;
            case 'm': out.append(digits, 4, 2); break;
            case 'd': out.append(digits, 6, 2); break;
            case 'H': out.append(digits, 8, 2); break;
            case 'M': out.append(digits, 10, 2); break;
            case 'S': out.append(digits, 12, 2); break;
            default: out.push_back('%'); break;  // "%%"
            }
            continue;
        }
        out.append(format, i, length);
        i += length;
    }
    return out;
}

// Checks literal text of the template (or of a time format): where it is wrong, or "".
std::string literalProblem(const Text& text, std::size_t i)
{
    // `i` is a byte index; messages give it counted from 1.
    const char c = text[i];
    if (c == '\\')
        return "\"\\\" at " + std::to_string(i + 1) + ": folders are separated by \"/\"";
    // Only a colon as second byte reads as a drive such as "C:"; a colon elsewhere is refused by
    // the check below.
    if (c == ':' && i == 1)
        return "a drive (\"" + text.substr(0, 2) + "\") can not be named: names are relative to the download folder";
    if (isForbiddenInName(c))
        return "character " + std::to_string(i + 1) + " can not stand in a file name";
    return {};
}

// The worst-case bytes of a level's text that is not a field value.
std::size_t fixedBytes(const std::vector<FileNameTemplate::Piece>& pieces, std::size_t from, std::size_t to)
{
    // Text fields count nothing here: parse adds kFieldRoom for them, and render measures the real
    // values. For example, the format "%Y%m%d" (6 bytes) counts 12, enough for its 8 digits.
    std::size_t bytes = 0;
    for (std::size_t i = from; i < to; ++i) {
        const auto& piece = pieces[i];
        if (!piece.isField)
            bytes += utf8Bytes(piece.literal);
        else if (piece.field == FileNameTemplate::Field::Start)
            bytes += utf8Bytes(piece.format) * 2;  // "%Y" (2 bytes) gives 4
        else if (piece.field == FileNameTemplate::Field::Part)
            bytes += kPartBytes;
    }
    return bytes;
}

bool isTextField(FileNameTemplate::Field field)
{
    // Nickname, account, userId, room and title are the values render may shorten; start and part
    // are kept whole.
    return field != FileNameTemplate::Field::Start && field != FileNameTemplate::Field::Part;
}

const Text& fieldValue(const FileNameFields& fields, FileNameTemplate::Field field)
{
    // Nickname falls to the default branch; render calls this only for text fields, so Start and
    // Part never reach it.
    switch (field) {
    case FileNameTemplate::Field::Account: return fields.account;
    case FileNameTemplate::Field::UserId: return fields.userId;
    case FileNameTemplate::Field::Room: return fields.room;
    case FileNameTemplate::Field::Title: return fields.title;
    default: return fields.nickname;
    }
}

// The largest cap such that the values, each cut to it, fit `budget` together: the longest
// values give way first and short ones stay whole.
std::size_t fairCap(const std::vector<std::size_t>& costs, std::size_t budget)
{
    // A binary search over caps from 0 to the longest cost, where mid rounds up so that low always
    // moves. With costs {100, 30, 200} and budget 180, cap 75 sums 75+30+75 = 180 and fits, while
    // 76 sums 182, so 75 comes back and the 30 stays whole. When all fits, the longest cost comes
    // back and nothing is cut; no costs give 0.
    std::size_t low = 0, high = 0;
    for (const std::size_t c : costs)
        high = std::max(high, c);
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        std::size_t sum = 0;
        for (const std::size_t c : costs)
            sum += std::min(c, mid);
        if (sum <= budget)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// Makes one rendered level safe to create on either system.
void settleLevel(Text& level, bool isFolder, std::size_t limit)
{
    // An empty level, such as a field whose value was cleaned to nothing, becomes "_".
    if (level.empty())
        level = "_";
    // A leading "." would hide the file or folder (and "." or ".." would name another one).
    if (level.front() == '.')
        level.front() = '_';
    // Windows drops a folder name's trailing dots and spaces, so two names would meet.
    // (Neither byte is ever the second byte of a double-byte character.)
    if (isFolder && (level.back() == '.' || level.back() == ' '))
        level.back() = '_';
    // Prefixing "_" takes the name off the device list ("_CON" has the stem "_CON"); the
    // shortening keeps it within `limit` after the extra byte.
    if (isReservedDeviceName(level))
        level = shortenToUtf8Bytes("_" + level, limit);
}

} // namespace

std::size_t utf8Bytes(const Text& text)
{
    std::size_t bytes = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = charLengthAt(text, pos);
        // ASCII bytes count 1. Every other character counts 3, whether double-byte or a lone high
        // byte. For example, "ab" plus one double-byte character is 4 bytes, counted 5.
        bytes += (length == 1 && static_cast<unsigned char>(text[pos]) < 0x80) ? 1 : 3;
        pos += length;
    }
    return bytes;
}

Text shortenToUtf8Bytes(const Text& text, std::size_t limit)
{
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = charLengthAt(text, pos);
        const std::size_t cost = (length == 1 && static_cast<unsigned char>(text[pos]) < 0x80) ? 1 : 3;
        // Stops before the first character that would pass `limit`, so a double-byte character is
        // never split. For the same text, limit 4 leaves "ab", and limit 0 gives "".
        if (used + cost > limit)
            break;
        used += cost;
        pos += length;
    }
    return text.substr(0, pos);
}

Text cleanedFieldText(const Text& value)
{
    Text name = value;
    stripInvalidFileNameChars(name);
    // Control characters can never be part of a trail byte (those start at 0x40 and skip
    // 0x7F), so they are replaced byte by byte.
    for (char& c : name) {
        if (isControl(static_cast<unsigned char>(c)))
            c = '_';
    }
    // A lead byte with nothing after it would take the next character of the name as its
    // second byte.
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0x81) {
        // A final byte of 0x81 or more may be a second byte or a lone lead byte; only walking the
        // characters from the start tells which.
        std::size_t pos = 0;
        while (pos + charLengthAt(name, pos) < name.size())
            pos += charLengthAt(name, pos);
        // The last character is one byte long, so it is a lead byte without its pair and becomes
        // "_".
        if (charLengthAt(name, pos) == 1)
            name.back() = '_';
    }
    return name;
}

Text withoutSpaces(const Text& text)
{
    Text out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = charLengthAt(text, pos);
        // The full-width space is matched only as one whole two-byte character, never as bytes
        // straddling two characters.
        const bool space =
            (length == 1 && text[pos] == ' ') || (length == 2 && std::string_view(text).substr(pos, 2) == kFullWidthSpace);
        if (!space)
            out.append(text, pos, length);
        pos += length;
    }
    return out;
}

bool isReservedDeviceName(const Text& name)
{
    // The stem is what comes before the first ".", upper-cased, with trailing spaces dropped, so
    // "con .txt" and "Nul.tar.gz" both count; an empty stem does not.
    Text stem = asciiUpper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    // Exactly one digit 1-9 after COM or LPT: "COM0" and "COM10" are not reserved.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1'
        && stem[3] <= '9';
}

bool FileNameTemplate::parse(const Text& text, std::string& error)
{
    // m_pieces is emptied at once and filled only at the end, so after a failed parse the template
    // holds no pieces and render gives "".
    m_pieces.clear();
    error.clear();
    std::vector<Piece> pieces;
    auto fail = [&](std::string why) {
        error = std::move(why);
        return false;
    };
    if (text.empty())
        return fail("the template is empty");
    if (text.size() > kMaxTemplateBytes)
        return fail("the template is longer than " + std::to_string(kMaxTemplateBytes) + " bytes");
    // Appends to the current literal piece, or starts a new one after a field or separator, so
    // adjacent literal text forms one piece.
    auto literal = [&](std::string_view bytes) {
        if (pieces.empty() || pieces.back().isField || pieces.back().separator)
            pieces.push_back({});
        pieces.back().literal.append(bytes);
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = charLengthAt(text, i);
        // Double-byte characters are taken whole as literal text, so their second byte is never
        // read as "/", "{" or "}" or checked as a forbidden character.
        if (length == 2) {
            literal(std::string_view(text).substr(i, 2));
            i += 2;
            continue;
        }
        const char c = text[i];
        if (c == '/') {
            if (i == 0)
                return fail("the template starts with \"/\": names are relative to the download folder");
            // A separator right after another one would make an empty folder name.
            if (!pieces.empty() && pieces.back().separator)
                return fail("an empty folder name (\"//\") at " + std::to_string(i + 1));
            Piece piece;
            piece.separator = true;
            pieces.push_back(piece);
            ++i;
            continue;
        }
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                literal("}");
                i += 2;
                continue;
            }
            return fail("a \"}\" without \"{\" at " + std::to_string(i + 1) + " (\"}}\" stands for one)");
        }
        if (c != '{') {
            const std::string problem = literalProblem(text, i);
            if (!problem.empty())
                return fail(problem);
            literal(std::string_view(&text[i], 1));
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            literal("{");
            i += 2;
            continue;
        }
        const std::size_t close = text.find('}', i);  // "}" is never a trail byte
        if (close == Text::npos)
            return fail("the \"{\" at " + std::to_string(i + 1) + " is never closed");
        // `spec` is the text between the braces; `name` is all of it when there is no colon.
        const Text spec = text.substr(i + 1, close - i - 1);
        const std::size_t colon = spec.find(':');
        const Text name = spec.substr(0, colon);
        Piece piece;
        piece.isField = true;
        bool known = false;
        for (const FieldName& f : kFields) {
            if (name == f.name) {
                piece.field = f.field;
                known = true;
            }
        }
        if (!known)
            return fail("unknown field {" + name + "} (known: nickname, account, userId, room, title, start, part)");
        if (colon != Text::npos) {
            if (piece.field != Field::Start)
                return fail("{" + name + "} takes no format");
            piece.format = spec.substr(colon + 1);
            if (piece.format.empty())
                return fail("{start:} has an empty format");
            if (piece.format.size() > kMaxFormatBytes)
                return fail("the format of {start} is longer than " + std::to_string(kMaxFormatBytes) + " bytes");
            for (std::size_t f = 0; f < piece.format.size();) {
                const std::size_t flen = charLengthAt(piece.format, f);
                if (flen == 1 && piece.format[f] == '%') {
                    const char conv = f + 1 < piece.format.size() ? piece.format[f + 1] : '\0';
                    // A trailing "%" reads conv as '\0' and is refused, as is any letter outside
                    // the list.
                    if (std::string_view("YymdHMS%").find(conv) == std::string_view::npos || conv == '\0')
                        return fail("{start:" + piece.format + "}: only %Y %y %m %d %H %M %S and %% are known");
                    f += 2;
                    continue;
                }
                if (flen == 1 && piece.format[f] == '/')
                    return fail("{start:" + piece.format + "}: a time format makes no folders; write {start:...}/{start:...}");
                if (flen == 1 && isForbiddenInName(piece.format[f]))
                    return fail("{start:" + piece.format + "}: character " + std::to_string(f + 1)
                                + " can not stand in a file name");
                f += flen;
            }
        } else if (piece.field == Field::Start) {
            // Without a format, {start} gives twelve digits, year to minute.
            piece.format = "%Y%m%d%H%M";
        }
        pieces.push_back(piece);
        i = close + 1;
    }
    // pieces is never empty here: the text is not empty, and each step either adds to pieces or
    // fails.
    if (pieces.back().separator)
        return fail("the template ends with \"/\": it names a folder, not a file");

    // Each level on its own: no "." or "..", no device name, room left for the fields.
    for (std::size_t begin = 0; begin < pieces.size();) {
        // A level runs from `begin` to the next separator or the end; `last` marks the file name
        // itself.
        std::size_t end = begin;
        while (end < pieces.size() && !pieces[end].separator)
            ++end;
        const bool last = end == pieces.size();
        Text literalOnly;
        bool hasField = false;
        for (std::size_t i = begin; i < end; ++i) {
            hasField = hasField || pieces[i].isField;
            literalOnly += pieces[i].literal;
        }
        // A level with a field is not refused for this, because render replaces a leading "." in
        // every level.
        if (!hasField && (literalOnly == "." || literalOnly == ".."))
            return fail("a folder named \"" + literalOnly + "\" can not be used: names stay inside the download folder");
        if (!hasField && isReservedDeviceName(literalOnly))
            return fail("\"" + literalOnly + "\" is a device name on Windows");
        // The file name gets 255 - 15 = 240 bytes, leaving room for kFileNameTail, and folders get
        // 255. A last level with 230 literal bytes and a field needs 230 + 16 = 246 and is
        // refused.
        const std::size_t limit = last ? kMaxNameBytes - kFileNameTail : kMaxNameBytes;
        if (fixedBytes(pieces, begin, end) + (hasField ? kFieldRoom : 0) > limit)
            return fail("a name of the template is too long: at most " + std::to_string(limit) + " bytes");
        // Skips the separator; since the template never ends with one, no empty level follows.
        begin = end + 1;
    }
    m_pieces = std::move(pieces);
    return true;
}

Text FileNameTemplate::render(const FileNameFields& fields) const
{
    // The time is formatted once for every {start} of every level.
    const Text digits = timeDigits(fields.start);
    Text path;
    for (std::size_t begin = 0; begin < m_pieces.size();) {
        std::size_t end = begin;
        while (end < m_pieces.size() && !m_pieces[end].separator)
            ++end;
        const bool last = end == m_pieces.size();

        // Fixed text first, so that the field values share what room is left.
        std::vector<Text> parts;
        // Indexes into `parts` of the text fields, the only values cut to fit.
        std::vector<std::size_t> flexible;
        std::size_t fixed = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const Piece& piece = m_pieces[i];
            Text part;
            if (!piece.isField)
                part = piece.literal;
            else if (piece.field == Field::Start)
                part = expandStart(piece.format, digits);
            else if (piece.field == Field::Part)
                part = numberText(fields.part);
            else
                part = cleanedFieldText(fieldValue(fields, piece.field));
            if (piece.isField && isTextField(piece.field))
                flexible.push_back(parts.size());
            else
                fixed += utf8Bytes(part);
            parts.push_back(std::move(part));
        }
        const std::size_t limit = last ? kMaxNameBytes - kFileNameTail : kMaxNameBytes;
        // When fixed text alone reaches the limit, the budget is 0 and every text field is cut to
        // "".
        const std::size_t budget = limit > fixed ? limit - fixed : 0;
        std::vector<std::size_t> costs;
        for (const std::size_t index : flexible)
            costs.push_back(utf8Bytes(parts[index]));
        // For a last level "{nickname}_{start}", fixed is 1 + 12 = 13 and the budget 240 - 13 =
        // 227, so a nickname of 300 bytes is cut to at most 227.
        const std::size_t cap = fairCap(costs, budget);
        for (const std::size_t index : flexible) {
            if (utf8Bytes(parts[index]) > cap)
                parts[index] = shortenToUtf8Bytes(parts[index], cap);
        }
        Text level;
        for (const Text& part : parts)
            level += part;
        // Runs after the values are joined, so a leading "." or a device name that the values
        // produce is caught too.
        settleLevel(level, !last, limit);
        if (!path.empty())
            path += '/';
        path += level;
        begin = end + 1;
    }
    return path;
}

Text renderFileName(const Text& templateText, const FileNameFields& fields, std::string& error)
{
    FileNameTemplate parsed;
    // The template is parsed again on every call; on failure the result is "" with `error` set.
    if (!parsed.parse(templateText, error))
        return {};
    return parsed.render(fields);
}

} // namespace qingtong::post

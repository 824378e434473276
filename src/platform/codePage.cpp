/*
 * Routes each conversion to the codec functions: any code page other than Gbk is treated as UTF-8,
 * and the ANSI pair always means GBK.
 */
#include "platform/codePage.h"

#include "codec/gbkCodec.h"
#include "codec/utfCodec.h"

namespace qingtong {

WideText toWide(const Text& text, CodePage codePage)
{
    return codePage == Gbk ? codec::gbkToUtf16(text) : codec::utf8ToUtf16(text);
}

Text fromWide(const WideText& wide, CodePage codePage)
{
    return codePage == Gbk ? codec::utf16ToGbk(wide) : codec::utf16ToUtf8(wide);
}

Text utf8ToAnsi(const Text& utf8) { return codec::utf8ToGbk(utf8); }

Text ansiToUtf8(const Text& gbk) { return codec::gbkToUtf8(gbk); }

} // namespace qingtong

/*
 * Fetches a document by URL, takes the picture name that lies between two marks in its body, and
 * builds the picture's HTTPS address from a host and that name. fetchPromoPictureName chains
 * fetchBody and promoPictureName; promoPictureUrl is called separately with the result.
 */
#include "gui/PromoPicture.h"

#include "platform/codePage.h"
#include "platform/textRoutines.h"
#include "webrequest/WebRequest.h"

namespace qingtong {

namespace {

const Text kUserAgent =
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 11_0 like Mac OS X) AppleWebKit/604.1.38 "
    "(KHTML, like Gecko) Version/11.0 Mobile/15A372 Safari/604.1";

} // namespace

Text promoPictureName(const Text& documentBody)
{
    // The marks are GBK text, so the document is compared in GBK too.
    const Text text = utf8ToAnsi(documentBody);
    // Converting the body and both marks to the same code page lets the search compare like with
    // like.
    return textBetween(text, utf8ToAnsi("二维码"), utf8ToAnsi("码维二"));
}

Text promoPictureUrl(const Text& pictureHost, const Text& name)
{
    // The name goes back to UTF-8 before encoding, so every character that is not unreserved
    // becomes a UTF-8 percent escape.
    return "https://" + pictureHost + "/item/" + percentEncode(ansiToUtf8(name), isUrlUnreserved) + ".jpg";
}

Bytes fetchBody(const Text& url)
{
    WebRequestParams params;
    params.url = url;
    // Sent as one raw header line with the request.
    params.headers = kUserAgent;
    return WebRequest(params);
}

Text fetchPromoPictureName(const Text& documentUrl)
{
    // An empty URL gives an empty name without making any request.
    if (documentUrl.empty())
        return {};
    return promoPictureName(toText(fetchBody(documentUrl)));
}

} // namespace qingtong

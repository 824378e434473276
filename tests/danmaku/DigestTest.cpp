/*
 * Checks the MD5 and SHA-1 digests against known vectors, the WebSocket handshake accept value
 * built on SHA-1, and the text a push signature is made from. signatureInput picks a fixed list of
 * parameters from a query in a set order, and signatureStub gives a 32-character hex value for the
 * same query.
 */
#include <gtest/gtest.h>

#include "danmaku/Digest.h"
#include "danmaku/PushUrl.h"
#include "danmaku/WebSocketFrame.h"

namespace qingtong::danmaku {
namespace {

TEST(Digest, Md5AndSha1MatchPublishedVectors)
{
    // RFC 1321 appendix A.5, FIPS 180 examples, and a message longer than one block.
    const struct {
        std::string input;
        const char* md5;
        const char* sha1;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8", "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
    };
    // The cases include the empty string and inputs of 56, 80 and 1000 bytes, which need more than
    // one 64-byte block once padded.
    for (const auto& c : cases) {
        EXPECT_EQ(hexText(md5(c.input)), c.md5) << c.input.size() << " bytes";
        EXPECT_EQ(hexText(sha1(c.input)), c.sha1) << c.input.size() << " bytes";
    }
}

TEST(Digest, HandshakeAcceptValueOfRfc6455)
{
    // The accept value is the base64 of the SHA-1 over the key joined with the protocol's fixed
    // GUID.
    EXPECT_EQ(ws::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(SignatureInput, JoinsTheSignedParametersInTheServiceOrder)
{
    // The parameters the web client signs, as open-source recorders publish them; those the
    // query lacks (sub_room_id, device_type, ...) stand with an empty value.
    const std::string query =
        "app_name=douyin_web&version_code=180800&webcast_sdk_version=1.0.14-beta.0&compress=gzip"
        "&device_platform=web&browser_version=5.0%20(Windows)&aid=6383&live_id=1&did_rule=3"
        "&user_unique_id=7383588170770138661&identity=audience&room_id=7383573503129258802&heartbeatDuration=0";
    // app_name, compress and browser_version are in the query but not in the result, so only the
    // listed keys take part.
    EXPECT_EQ(signatureInput(query),
              "live_id=1,aid=6383,version_code=180800,webcast_sdk_version=1.0.14-beta.0,room_id=7383573503129258802,"
              "sub_room_id=,sub_channel_id=,did_rule=3,user_unique_id=7383588170770138661,device_platform=web,"
              "device_type=,ac=,identity=audience");
    EXPECT_EQ(signatureStub(query), "6f7dc866057088b10a05ca4b41998ae7");
}

} // namespace
} // namespace qingtong::danmaku

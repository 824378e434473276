/*
 * Checks the hashing helpers against fixed expected outputs: pbkdf2Sha256 derives a key of the
 * asked length, sha256 digests data, and randomBytes fills a string with fresh bytes. Keys and
 * digests are compared as lowercase hex made by hex. The failure cases check that a refused call
 * returns false and also clears the output string instead of leaving its old content.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace qingtong;

namespace {

// Writes two digits per byte, high half first. For byte 0xA5 (165), 165 >> 4 = 10 gives 'a' and
// 165 & 15 = 5 gives '5'. The cast to unsigned char keeps bytes above 0x7F from shifting as
// negative values.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Crypto, Pbkdf2Sha256GivesThePublishedKeys)
{
    using namespace std::string_literals;
    // Password and salt are std::string so that the "s" literals below can carry NUL bytes, which
    // a const char* would cut off at the first zero.
    struct Case {
        std::string password;
        std::string salt;
        unsigned iterations;
        // Lengths of 40 and 64 bytes are longer than one SHA-256 output of 32, so those cases need
        // more than one block of the derived key.
        std::size_t length;
        const char* key;
    } cases[] = {
        // RFC 7914, section 11.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The RFC 6070 inputs with SHA-256 (published alongside them): one to many rounds,
        // a key longer than one hash, zero bytes in password and salt.
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"pass\0word"s, "sa\0lt"s, 4096, 16, "89b69d0516f829893c696226650a8687"},
        // Empty password and empty salt (values from Python's hashlib): the empty login
        // attempt is hashed like any other.
        {"", "salt", 1, 32, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7"},
        {"\xE9\x9D\x92\xE6\xA1\x90", "", 1, 32, "7f544a843e8af40c31b9b2990ddd4b22550096a12dbf7cd73330e82c8365b837"},
    };
    for (const Case& c : cases) {
        std::string key;
        ASSERT_TRUE(pbkdf2Sha256(c.password, c.salt, c.iterations, c.length, key)) << c.password;
        EXPECT_EQ(hex(key), c.key) << c.password << " " << c.iterations;
    }
    // The key starts non-empty so the check below can see that a refused call clears it.
    std::string key = "old";
    // Zero iterations is refused.
    EXPECT_FALSE(pbkdf2Sha256("password", "salt", 0, 32, key));
    EXPECT_EQ(key, "");
}

TEST(Crypto, Sha256GivesThePublishedDigests)
{
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The million-byte input spans many 64-byte blocks; the size, not the content, is printed on
    // failure.
    for (const Case& c : cases)
        EXPECT_EQ(hex(sha256(c.data)), c.digest) << c.data.size() << " bytes";
}

TEST(Crypto, RandomBytesHaveTheLengthAskedAndDiffer)
{
    // Eight draws of 16 bytes each must all differ, so the set ends with eight entries.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string bytes;
        ASSERT_TRUE(randomBytes(16, bytes));
        ASSERT_EQ(bytes.size(), 16u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
    // A length of 0 succeeds and clears the old content.
    std::string none = "old";
    ASSERT_TRUE(randomBytes(0, none));
    EXPECT_EQ(none, "");
}

} // namespace

// The token records read from JSON text in both forms, with the exact errors,
// and the detection records' written forms.
#include <gtest/gtest.h>

#include "app/records/identity_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu {
namespace {

// Turns a decode into text that a table row can compare: the reader's error, or "<read>" when the
// text was accepted. The marker makes a wrongly accepted input show up as a mismatch, and
// r.error() is asked for only when there is an error. Callers must name T, since the argument does
// not determine it.
template <class T>
std::string error_of(std::string_view text) {
    auto r = records::decode_text<T>(text);
    return r ? std::string("<read>") : r.error();
}

TEST(TokenRecords, RefusalsCarryTheReaderTexts) {
    struct Case {
        std::string record;
        std::string text;
        std::string error;
    };
    // Columns count from 1 and point at the character where reading stopped: in {"sub":null} the
    // null fills columns 8 to 11, so the error says 11. An array is read by position, and the
    // length reported is the number of elements passed before a required one was missing. So ["a"]
    // as a response gives 2, because the absent second element may be missing but the third may
    // not, and ["a","i","Bearer"] gives 3, because its strings fill the first three places and
    // leave none for token_type.
    const std::vector<Case> cases = {
        {"claims", R"({"email":"a"})", "missing field `sub` at line 1 column 13"},
        {"claims", R"({"sub":null})", "invalid type: null, expected a string at line 1 column 11"},
        {"claims", R"({"sub":"s","email":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
        {"claims", R"({"sub":"s","email":"a","email":"b"})", "duplicate field `email` at line 1 column 31"},
        {"claims", "[]", "invalid length 0, expected struct LenientClaims with 7 elements at line 1 column 2"},
        {"claims", R"(["s",null,null,null,null,null,null,1])", "trailing characters at line 1 column 36"},
        {"claims", R"("sub")", "invalid type: string \"sub\", expected struct LenientClaims at line 1 column 5"},
        {"claims", "", "EOF while parsing a value at line 1 column 0"},
        {"response", R"({"id_token":"i"})", "missing field `access_token` at line 1 column 16"},
        {"response", R"({"access_token":"a"})", "missing field `id_token` at line 1 column 20"},
        {"response", R"({"access_token":"a","id_token":"i","expires_in":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 50"},
        {"response", R"({"access_token":"a","id_token":"i","expires_in":3600.5})",
         "invalid type: floating point `3600.5`, expected u64 at line 1 column 54"},
        {"response", R"({"access_token":"a","id_token":"i","expires_in":"3600"})",
         "invalid type: string \"[REDACTED]\", expected u64 at line 1 column 54"},
        {"response", "[]", "invalid length 0, expected struct RawTokenResponse with 5 elements at line 1 column 2"},
        {"response", R"(["a"])", "invalid length 2, expected struct RawTokenResponse with 5 elements at line 1 column 5"},
        {"response", R"({"access_token":"a","id_token":"i"} x)", "trailing characters at line 1 column 37"},
        {"stored", R"({"access_token":"a","id_token":"i"})", "missing field `token_type` at line 1 column 35"},
        {"stored", R"(["a",null,"i"])", "invalid length 3, expected struct StoredTokens with 4 elements at line 1 column 14"},
        {"stored", R"(["a","i","Bearer"])", "invalid length 3, expected struct StoredTokens with 4 elements at line 1 column 18"},
    };
    for (const auto& c : cases) {
        // A record word other than "claims" or "response" is decoded as StoredTokens, so a new
        // record type needs a branch of its own here.
        std::string got = c.record == "claims"     ? error_of<LenientClaims>(c.text)
                          : c.record == "response" ? error_of<RawTokenResponse>(c.text)
                                                   : error_of<StoredTokens>(c.text);
        // All rows share this one line, so the record and its input are added to tell which row
        // failed. EXPECT lets the remaining rows run.
        EXPECT_EQ(got, c.error) << c.record << " " << c.text;
    }
}

TEST(TokenRecords, LenientReadsAndAbsentValues) {
    // The array, number, boolean and object under the other keys must not stop the read; an
    // explicit null for email reads as no value.
    auto claims = records::decode_text<LenientClaims>(
        R"({"iss":"x","aud":["a","b"],"exp":1,"email_verified":true,"address":{"c":1},"sub":"s","email":null,"nickname":"n"})");
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ(claims->sub, "s");
    EXPECT_EQ(claims->email, std::nullopt);
    EXPECT_EQ(claims->nickname, "n");
    // Elements go by position, so null holds the place of email and "Name" lands in name. The
    // remaining four of the seven may be left off the end.
    auto short_array = records::decode_text<LenientClaims>(R"(["s",null,"Name"])");
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->name, "Name");

    // Two ways of having no value: token_type is left out and expires_in is null. Both must read
    // as nullopt.
    auto response = records::decode_text<RawTokenResponse>(
        R"({"access_token":"a","id_token":"i","scope":"openid","expires_in":null})");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->token_type, std::nullopt);
    EXPECT_EQ(response->expires_in, std::nullopt);
    // In array form the missing refresh token needs its null, or each later value would move one
    // place forward.
    auto array = records::decode_text<RawTokenResponse>(R"(["a",null,"i","Bearer",3600])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->expires_in, 3600u);

    // Written form: every key, null for a missing refresh token; both
    // spellings of "none" read back the same.
    const StoredTokens tokens{"a", std::nullopt, "i", "Bearer"};
    const std::string written = to_json_text(records::encode(tokens));
    // Comparing the text rather than parsed values also fixes the order of the keys.
    EXPECT_EQ(written, R"({"access_token":"a","refresh_token":null,"id_token":"i","token_type":"Bearer"})");
    // The first view points into `written`, which must therefore outlive the loop. The inputs are
    // the null key, the key left out, and the array form.
    for (std::string_view text : {std::string_view(written),
                                  std::string_view(R"({"access_token":"a","id_token":"i","token_type":"Bearer"})"),
                                  std::string_view(R"(["a",null,"i","Bearer"])")}) {
        auto back = records::decode_text<StoredTokens>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, tokens) << text;
    }
}

TEST(DetectionRecords, AbsentValuesAreLeftOut) {
    // The booleans are written even when false, while optional values without content get no key,
    // unlike the null refresh token of StoredTokens.
    EXPECT_EQ(to_json_text(records::encode(AwsCredentialDetection{})), R"({"available":false,"valid":false})");
    EXPECT_EQ(to_json_text(records::encode(GcpCredentialDetection{})), R"({"available":false,"valid_json":false})");
    AwsCredentialDetection aws;
    aws.available = aws.valid = true;
    aws.source = AwsCredentialSource::SharedProfile;
    aws.profile = "p";
    aws.path = "/f";
    aws.principal_hint = "h";
    aws.credential_kind = AwsCredentialKind::StaticKeysWithSession;
    aws.error = "e";
    // The key order comes from the encoder, not from the assignments above: valid is set first but
    // written after credential_kind. Enum values appear as lower-case words joined by underscores.
    EXPECT_EQ(to_json_text(records::encode(aws)),
              R"({"available":true,"source":"shared_profile","profile":"p","path":"/f","principal_hint":"h",)"
              R"("credential_kind":"static_keys_with_session","valid":true,"error":"e"})");
}

}  // namespace
}  // namespace korvu

// URL-encoded and multipart decoding, and reading whole calls.
#include "devserver/ApiCall.h"
#include "devserver/ApiError.h"
#include "devserver/FormDecoding.h"
#include "tools/devserver/SignedCall.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::devserver;
using Fields = std::vector<FormField>;

// Passes byte strings straight to the decoders, with no server between. The lower layers come
// first: URL-encoded fields, content type parameters and multipart parts. The ApiCall cases then
// go through decodeApiCall, which joins the fields of the query with those of the body, reading
// the body according to its content type. Failures come back as error values whose codes tell a
// bad body from a bad request.
TEST(FormDecoding, UrlEncodedTexts)
{
    // Fields are split before they are unescaped, so %26 and %3D stay inside a value, and only the
    // first = separates, so "a=x=y" gives "x=y". Empty pieces between & signs are dropped.
    // Unescaping happens once: %2520 becomes %20 and not a space. With PlusSign::Space a bare +
    // turns into a space while %2B stays a plus, so "a+b%2Bc" gives "a b+c".
    struct Case {
        std::string text;
        PlusSign plus;
        Fields fields;
    } cases[] = {
        {"", PlusSign::Literal, {}},
        {"a=1&b=2", PlusSign::Literal, {{"a", "1"}, {"b", "2"}}},
        {"a=1&&b=2&", PlusSign::Literal, {{"a", "1"}, {"b", "2"}}},
        {"flag&a=", PlusSign::Literal, {{"flag", ""}, {"a", ""}}},
        {"a=x=y", PlusSign::Literal, {{"a", "x=y"}}},
        {"v=%26%3D%2B%3F%23%25", PlusSign::Literal, {{"v", "&=+?#%"}}},
        {"v=%E4%B8%AD%e6%96%87", PlusSign::Literal, {{"v", "中文"}}},
        {"v=a+b%2Bc", PlusSign::Literal, {{"v", "a+b+c"}}},
        {"v=a+b%2Bc", PlusSign::Space, {{"v", "a b+c"}}},
        {"code=%2520", PlusSign::Literal, {{"code", "%20"}}},
        {"na%6De=v", PlusSign::Literal, {{"name", "v"}}},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<Fields> fields = parseUrlEncoded(c.text, c.plus);
        ASSERT_TRUE(fields.ok()) << c.text;
        EXPECT_EQ(*fields, c.fields) << c.text;
    }
}

TEST(FormDecoding, BadEscapesAndBadUtf8AreRefused)
{
    // The first three are cut short or not hex. The others unescape to bytes that are not UTF-8:
    // FF never occurs in it, C3 lacks its second byte, and ED A0 80 would encode the surrogate
    // U+D800. The C3 case sits in a name, so names are checked like values.
    for (std::string text : {"a=%", "a=%4", "a=%zz", "a=%FF", "%C3=1", "a=%ED%A0%80"}) {
        fd::ErrorOr<Fields> fields = parseUrlEncoded(text, PlusSign::Literal);
        ASSERT_FALSE(fields.ok()) << text;
        EXPECT_EQ(fields.error().code(), static_cast<long>(ApiErrorCode::BadBody));
    }
}

TEST(FormDecoding, ContentTypeParameters)
{
    // The type is lower-cased and cut at the semicolon, so callers can compare it with a plain
    // lower-case text.
    EXPECT_EQ(mediaType("Multipart/Form-Data; boundary=x"), "multipart/form-data");
    EXPECT_EQ(mediaType("application/x-www-form-urlencoded"), "application/x-www-form-urlencoded");
    EXPECT_EQ(mediaType(""), "");
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=txwe9802"), "txwe9802");
    // A quoted boundary may itself hold a semicolon and a space, so the header cannot simply be
    // split at each semicolon. The parameter's name matches in upper case too.
    EXPECT_EQ(multipartBoundary("multipart/form-data;BOUNDARY=\"a;b c\""), "a;b c");
    EXPECT_EQ(multipartBoundary("multipart/form-data; charset=utf-8;  boundary=xyz "), "xyz");
    EXPECT_EQ(multipartBoundary("multipart/form-data"), std::nullopt);
    // An empty boundary counts as none; otherwise any line starting with two hyphens could pass
    // for a delimiter.
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary="), std::nullopt);
}

TEST(FormDecoding, ReadsTheClientsMultipartBody)
{
    // The data holds a line that lacks only the last digit of the delimiter --txwe9802, so a
    // parser that accepts a partial match would end the picture there.
    std::string jpeg("\xFF\xD8\xFF\xE0\r\n--txwe980\r\n\x00\xFF\xD9", 17);
    std::string body = tov::testing::multipartBody({{"method", "User.UploadAvatar"}, {"userId", "1001"}, {"empty", ""}},
                                              {{"image", "head.jpg", jpeg}});
    fd::ErrorOr<std::vector<FormPart>> parts = parseMultipart(body, tov::testing::kMultipartBoundary);
    ASSERT_TRUE(parts.ok()) << parts.error().description();
    // The size is asserted before the parts are indexed, as reading past the end of the vector is
    // undefined.
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ((*parts)[0].name, "method");
    EXPECT_EQ((*parts)[0].data, "User.UploadAvatar");
    // A text field has no file name at all, which differs from the present but empty one that a
    // form sends when no file was chosen.
    EXPECT_EQ((*parts)[0].filename, std::nullopt);
    EXPECT_EQ((*parts)[0].contentType, "");
    EXPECT_EQ((*parts)[1].data, "1001");
    EXPECT_EQ((*parts)[2].name, "empty");
    EXPECT_EQ((*parts)[2].data, "");
    EXPECT_EQ((*parts)[3].name, "image");
    EXPECT_EQ((*parts)[3].filename, "head.jpg");
    EXPECT_EQ((*parts)[3].contentType, "application/octet-stream");
    EXPECT_EQ((*parts)[3].data, jpeg);
}

TEST(FormDecoding, ReadsUsualMultipartFraming)
{
    // Preamble, transport padding after a delimiter, lower-case headers, an
    // empty file name, a bare close and an epilogue.
    std::string body = "preamble\r\n--b  \r\n"
                       "content-disposition: form-data; name=\"a\"\r\n\r\n"
                       "x\r\ny\r\n--b\r\n"
                       "Content-Disposition: form-data; name=f; filename=\"\"\r\ncontent-type: image/png\r\n\r\n"
                       "\r\n--b--\r\nepilogue";
    fd::ErrorOr<std::vector<FormPart>> parts = parseMultipart(body, "b");
    ASSERT_TRUE(parts.ok()) << parts.error().description();
    ASSERT_EQ(parts->size(), 2u);
    // A line break inside the data is kept; only the one directly before a delimiter belongs to
    // the delimiter.
    EXPECT_EQ((*parts)[0].data, "x\r\ny");
    EXPECT_EQ((*parts)[1].name, "f");
    EXPECT_EQ((*parts)[1].filename, "");
    EXPECT_EQ((*parts)[1].contentType, "image/png");
    // After the blank line comes just the line break that belongs to the closing delimiter, so
    // nothing is left as data.
    EXPECT_EQ((*parts)[1].data, "");
}

TEST(FormDecoding, RefusesBrokenMultipartBodies)
{
    // The part is complete up to its final line break, so the row that uses it fails only for want
    // of the closing --b--.
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n";
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"empty body", ""},
        {"no delimiter", "just text"},
        {"no close", "--b\r\n" + part},
        {"cut inside a part", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxx"},
        {"no blank line after headers", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n--b--\r\n"},
        {"header without colon", "--b\r\nnonsense\r\n\r\nx\r\n--b--\r\n"},
        {"no disposition", "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n"},
        {"not form-data", "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--\r\n"},
        {"no name", "--b\r\nContent-Disposition: form-data; filename=\"f\"\r\n\r\nx\r\n--b--\r\n"},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<std::vector<FormPart>> parts = parseMultipart(c.body, "b");
        ASSERT_FALSE(parts.ok()) << c.what;
        EXPECT_EQ(parts.error().code(), static_cast<long>(ApiErrorCode::BadBody)) << c.what;
    }
}

TEST(FormDecoding, LinesThatOnlyStartLikeADelimiterArePreamble)
{
    // Only blanks may follow the boundary on a delimiter line, so "--bX" and "--b junk" are
    // skipped as preamble and the third line opens the only part. The body also ends right after
    // the closing hyphens, without a line break.
    fd::ErrorOr<std::vector<FormPart>> parts =
        parseMultipart("--bX\r\n--b junk\r\n--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--", "b");
    ASSERT_TRUE(parts.ok());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].data, "1");
    // A closing delimiter alone is a valid body with no parts, unlike the empty body refused
    // above.
    fd::ErrorOr<std::vector<FormPart>> none = parseMultipart("--b--\r\n", "b");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(FormDecoding, RefusesTooManyParts)
{
    std::vector<FormField> fields;
    // The loop makes 1001 fields, one too many. Taking one off leaves 1000, which must pass, so
    // the two checks fix the limit exactly.
    for (int i = 0; i < 1001; ++i)
        fields.push_back({"p" + std::to_string(i), "v"});
    EXPECT_FALSE(parseMultipart(tov::testing::multipartBody(fields, {}), tov::testing::kMultipartBoundary).ok());
    fields.pop_back();
    EXPECT_TRUE(parseMultipart(tov::testing::multipartBody(fields, {}), tov::testing::kMultipartBoundary).ok());
}

TEST(ApiCall, QueryValuesKeepEscapedSeparatorsAndPlus)
{
    // In a query a + stays a plus, while form bodies below read it as a space.
    fd::ErrorOr<ApiCall> call =
        decodeApiCall("GET", "/api.ashx?method=Post.Serarch&code=a%26b%3Dc+d%2B%3F%23&name=%E4%B8%AD&e=", "", "");
    ASSERT_TRUE(call.ok()) << call.error().description();
    EXPECT_EQ(call->method(), "Post.Serarch");
    // param() gives a null pointer for a name that was not sent, so this must hold before the
    // value is read. A name sent without a value, as e here, gives a pointer to an empty text
    // instead.
    ASSERT_NE(call->param("code"), nullptr);
    EXPECT_EQ(*call->param("code"), "a&b=c+d+?#");
    EXPECT_EQ(*call->param("name"), "中");
    EXPECT_EQ(*call->param("e"), "");
    EXPECT_EQ(call->param("missing"), nullptr);
}

TEST(ApiCall, FormBodiesJoinTheQuery)
{
    fd::ErrorOr<ApiCall> form =
        decodeApiCall("POST", "/api.ashx?method=Space.Send", "application/x-www-form-urlencoded", "content=a+b%2B");
    ASSERT_TRUE(form.ok());
    // The query's fields come before those of the body. The body's bare + has become a space, and
    // %2B a plus.
    EXPECT_EQ(form->params, (Fields{{"method", "Space.Send"}, {"content", "a b+"}}));

    // The body of a POST without files may come with no type at all.
    fd::ErrorOr<ApiCall> untyped = decodeApiCall("POST", "/api.ashx", "", "method=Space.Send");
    ASSERT_TRUE(untyped.ok());
    EXPECT_EQ(untyped->method(), "Space.Send");

    // A GET's body is not read.
    fd::ErrorOr<ApiCall> get = decodeApiCall("GET", "/api.ashx", "application/x-www-form-urlencoded", "method=X");
    ASSERT_TRUE(get.ok());
    EXPECT_TRUE(get->params.empty());
}

TEST(ApiCall, MultipartTextPartsAreParametersAndFilesAreParts)
{
    // Multipart text is not URL-encoded, so the plus, the space and the & must arrive unchanged.
    std::string body = tov::testing::multipartBody({{"method", "Space.Send"}, {"content", "a+b &c"}},
                                              {{"image_0", "1.jpg", "JPEG"}, {"image_1", "2.jpg", "JPEG2"}});
    fd::ErrorOr<ApiCall> call = decodeApiCall("POST", "/api.ashx", tov::testing::multipartContentType(), body);
    ASSERT_TRUE(call.ok()) << call.error().description();
    EXPECT_EQ(call->params, (Fields{{"method", "Space.Send"}, {"content", "a+b &c"}}));
    // The parts list keeps the text parts as well, so the two files start at index 2.
    ASSERT_EQ(call->parts.size(), 4u);
    EXPECT_EQ(call->parts[2].name, "image_0");
    EXPECT_EQ(call->parts[3].data, "JPEG2");
}

TEST(ApiCall, RefusesWhatItCannotRead)
{
    // An escape error takes its code from where it occurs, BadRequest in the query and BadBody in
    // the body. Rules about the joined parameters, such as duplicates and lengths, give BadRequest
    // even when the body broke them.
    struct Case {
        const char* what;
        std::string verb;
        std::string target;
        std::string contentType;
        std::string body;
        ApiErrorCode code;
    } cases[] = {
        {"bad query escape", "GET", "/api.ashx?a=%zz", "", "", ApiErrorCode::BadRequest},
        {"bad body escape", "POST", "/api.ashx", "", "a=%", ApiErrorCode::BadBody},
        {"unknown body type", "POST", "/api.ashx", "application/json", "{}", ApiErrorCode::BadBody},
        {"multipart without boundary", "POST", "/api.ashx", "multipart/form-data", "x", ApiErrorCode::BadBody},
        {"broken multipart", "POST", "/api.ashx", tov::testing::multipartContentType(), "--txwe9802\r\n",
         ApiErrorCode::BadBody},
        {"text part not UTF-8", "POST", "/api.ashx", tov::testing::multipartContentType(),
         tov::testing::multipartBody({{"a", "\xFF"}}, {}), ApiErrorCode::BadBody},
        {"parameter twice", "GET", "/api.ashx?a=1&a=2", "", "", ApiErrorCode::BadRequest},
        {"twice across query and body", "POST", "/api.ashx?a=1", "", "a=1", ApiErrorCode::BadRequest},
        {"empty name", "GET", "/api.ashx?=1", "", "", ApiErrorCode::BadRequest},
        {"long name", "GET", "/api.ashx?" + std::string(257, 'n') + "=1", "", "", ApiErrorCode::BadRequest},
        {"long value", "POST", "/api.ashx", "", "a=" + std::string(256 * 1024 + 1, 'v'), ApiErrorCode::BadRequest},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<ApiCall> call = decodeApiCall(c.verb, c.target, c.contentType, c.body);
        ASSERT_FALSE(call.ok()) << c.what;
        EXPECT_EQ(call.error().code(), static_cast<long>(c.code)) << c.what;
    }
    // Counting from 0 to 256 gives 257 parameters; the & at the end adds none, as empty pieces are
    // dropped.
    std::string many = "/api.ashx?";
    for (int i = 0; i <= 256; ++i)
        many += "p" + std::to_string(i) + "=1&";
    EXPECT_FALSE(decodeApiCall("GET", many, "", "").ok());
    // A value of exactly 262144 bytes is accepted, while the table above refuses one byte more.
    EXPECT_TRUE(decodeApiCall("POST", "/api.ashx", "", "a=" + std::string(256 * 1024, 'v')).ok());
}

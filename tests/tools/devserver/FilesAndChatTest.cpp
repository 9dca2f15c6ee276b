// Chat uploads, the files folder and the version document: uploaded
// pictures and voice files come back at their address with their type,
// nothing outside the folder can be reached, and bad uploads are refused.
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tov;
using namespace tov::testing;

namespace {

// Sends uploads to a running server over HTTP and checks what can be fetched back. An upload's
// answer carries an address, and fetching that address must give the posted bytes with the right
// content type. The folder cases write files straight into filesDir() and then ask for them
// through the server. The version cases read the served document, then queue forced answers that
// take its place for one fetch each.
const std::vector<std::string> kChatAttachmentKeys = {"C_AttachmentName", "C_Filetype",        "C_Filename",
                                                  "C_TypeID",         "C_FileSize",        "C_ToUserName",
                                                  "C_AudioRecordTime", "C_SendUserName",   "CreateOn",
                                                  "ChatAttachmentsID"};

class FilesAndChat : public SharedDevServer {};

// The AMR header line is 6 bytes and the filler 96, so the size expected for this file is 102.
const std::string kVoice = std::string("#!AMR\n") + std::string(32 * 3, '\x3c');

} // namespace

TEST_F(FilesAndChat, UploadedChatFilesComeBackAtTheirAddress)
{
    // The picture goes up as file.jpg but must come back as image/png, so the served type cannot
    // have been taken from the client's file name.
    struct Case {
        std::string method;
        Fields params;
        CallFile file;
        std::string contentType;
        std::int64_t typeId;
        std::string recordTime;
    } cases[] = {
        {"ChatAttachmentsApi.UpdateImageFile", {{"formuser", "13900000001"}, {"touser", "13900000002"}},
         {"image", "file.jpg", pictureBytes(64, 48, "chat")}, "image/png", 1, ""},
        {"ChatAttachmentsApi.UpdateSoundFile",
         {{"formuser", "13900000001"}, {"touser", "13900000002"}, {"recodTime", "5"}},
         {"sound", "file.amr", kVoice}, "audio/amr", 2, "5"},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer uploaded = client().post(c.method, c.params, {c.file});
        // A failed upload ends the test here, because the checks below read fields of /Obj that
        // only a successful answer is expected to have.
        ASSERT_TRUE(uploaded.succeeded()) << c.method << ": " << uploaded.body;
        // The keys are compared as a vector, so their order counts as well as their names.
        EXPECT_EQ(uploaded.json.keys("/Obj"), kChatAttachmentKeys);
        EXPECT_EQ(uploaded.json.number("/Obj/C_TypeID"), c.typeId);
        EXPECT_EQ(uploaded.json.number("/Obj/C_FileSize"), static_cast<std::int64_t>(c.file.data.size()));
        EXPECT_EQ(uploaded.json.text("/Obj/C_SendUserName"), "13900000001");
        EXPECT_EQ(uploaded.json.text("/Obj/C_ToUserName"), "13900000002");
        // For a picture the field must still be there, holding an empty text.
        EXPECT_EQ(uploaded.json.text("/Obj/C_AudioRecordTime"), c.recordTime);
        EXPECT_EQ(uploaded.json.text("/Obj/C_AttachmentName"), c.file.filename);
        std::string url = *uploaded.json.text("/Obj/C_Filename");
        // The address is absolute, with the server's own base URL in front, and is fetched below
        // exactly as the answer gave it.
        EXPECT_TRUE(url.starts_with(server().baseUrl() + "/files/chat/")) << url;
        DevServerClient::Fetched fetched = client().fetch(url);
        EXPECT_EQ(fetched.status, 200) << url;
        EXPECT_EQ(fetched.contentType, c.contentType);
        EXPECT_EQ(fetched.body, c.file.data);
    }
}

TEST_F(FilesAndChat, BadChatUploadsAreRejected)
{
    // The two field sets differ only in recodTime, so sending people to the sound method leaves
    // out just the recording time.
    Fields people = {{"formuser", "13900000001"}, {"touser", "13900000002"}};
    Fields voice = {{"formuser", "13900000001"}, {"touser", "13900000002"}, {"recodTime", "5"}};
    // The file names fit the method even where the content does not: f.jpg holding voice bytes is
    // still refused, so the content itself must be looked at. "5s" covers a number parser that
    // would stop at the 5 and accept it.
    struct Case {
        std::string what;
        std::string method;
        Fields params;
        std::vector<CallFile> files;
    } cases[] = {
        {"no file", "ChatAttachmentsApi.UpdateImageFile", people, {}},
        {"a voice file as a picture", "ChatAttachmentsApi.UpdateImageFile", people, {{"image", "f.jpg", kVoice}}},
        {"a picture as a voice file", "ChatAttachmentsApi.UpdateSoundFile", voice,
         {{"sound", "f.amr", pictureBytes(2, 2)}}},
        {"the picture under the voice's name", "ChatAttachmentsApi.UpdateImageFile", people,
         {{"sound", "f.jpg", pictureBytes(2, 2)}}},
        {"no recording time", "ChatAttachmentsApi.UpdateSoundFile", people, {{"sound", "f.amr", kVoice}}},
        {"a recording time that is no number", "ChatAttachmentsApi.UpdateSoundFile",
         {{"formuser", "a"}, {"touser", "b"}, {"recodTime", "5s"}}, {{"sound", "f.amr", kVoice}}},
        {"no sender", "ChatAttachmentsApi.UpdateImageFile", {{"touser", "b"}}, {{"image", "f.jpg", pictureBytes(2, 2)}}},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer answer = client().post(c.method, c.params, c.files);
        // A rejected call still answers with HTTP status 200; the failure is told in the body, so
        // the status alone proves nothing.
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_TRUE(answer.rejected()) << c.what << ": " << answer.body;
    }
}

TEST_F(FilesAndChat, OnlyFilesInsideTheFolderAreServed)
{
    TempDir outside;
    std::ofstream(outside.path() / "secret.txt") << "outside";
    // The file really exists, so a refusal of /files/.hidden comes from its name and not from a
    // missing file.
    std::ofstream(filesDir() / ".hidden") << "hidden";
    std::error_code ec;
    // With the error_code overload a failed link is reported by the assertion below instead of by
    // an exception. The link lies inside the folder but its target does not, so checking the path
    // text alone would let it through.
    std::filesystem::create_symlink(outside.path() / "secret.txt", filesDir() / "link.txt", ec);
    ASSERT_FALSE(ec);
    std::ofstream(filesDir() / "note.txt") << "inside";
    // These fetches show that the folder is being served, so the refusals below cannot come from a
    // server that refuses everything.
    EXPECT_EQ(client().fetch("/files/note.txt").body, "inside");
    EXPECT_EQ(client().fetch("/files/note.txt").contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(client().fetch("/files/demo/demo-1_small.png").contentType, "image/png");

    // The paths climb out with plain and escaped dots, name folders instead of files, and alter
    // the name of a picture fetched above with an escaped zero byte or a backslash. That picture
    // exists, so cutting the name at the zero byte would serve it.
    for (const char* path : {"/files/../devserver.sqlite", "/files/%2e%2e/devserver.sqlite", "/files/demo/../../x",
                             "/files/.hidden", "/files/demo", "/files/demo/", "/files/link.txt", "/files/",
                             "/files/a/b/c/d/e.txt", "/files/demo/demo-1_small.png%00.txt", "/files/no-such-file.png",
                             "/files/demo\\demo-1_small.png"}) {
        DevServerClient::Fetched fetched = client().fetch(path);
        // Either status counts as a refusal; the test does not fix which one a given path gets.
        EXPECT_TRUE(fetched.status == 404 || fetched.status == 400) << path << ": " << fetched.status;
        // The word is the content of secret.txt, so finding it would mean that the link was
        // followed.
        EXPECT_EQ(fetched.body.find("outside"), std::string::npos) << path;
    }
}

TEST_F(FilesAndChat, TheVersionDocumentNamesTheRunningRelease)
{
    DevServerClient::Fetched document = client().fetch("/version.xml");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.contentType, "text/xml; charset=utf-8");
    // The download address holds the port of this server, so it is put together here and cannot be
    // a fixed text.
    for (const std::string& piece :
         {std::string("<quobraflex>"), std::string("<iphone>"), std::string("<versionCode>1.0</versionCode>"),
          "<downloadUrl>127.0.0.1:" + std::to_string(server().port()) + "/download/tov</downloadUrl>",
          std::string("<update>false</update>")})
        EXPECT_NE(document.body.find(piece), std::string::npos) << piece << " in\n" << document.body;
}

TEST_F(FilesAndChat, ATestSetsTheNextVersionDocument)
{
    devserver::Fault forced;
    forced.action = devserver::FaultAction::Body;
    forced.contentType = "text/xml; charset=utf-8";
    forced.body = "<quobraflex><iphone><versionCode>9.1</versionCode><update>true</update></iphone></quobraflex>";
    devserver::Fault broken;
    broken.action = devserver::FaultAction::HtmlError;
    // Queued answers are used in the order they were added, one for each fetch: first the 9.1
    // document, then the error page.
    ASSERT_TRUE(server().queue("version.xml", forced));
    ASSERT_TRUE(server().queue("version.xml", broken));
    struct Case {
        int status;
        std::string piece;
    } cases[] = {
        {200, "<versionCode>9.1</versionCode>"},
        {500, "<html"},
        {200, "<versionCode>1.0</versionCode>"}, // back to the served document once the queue is empty
    };
    // The rows must stay in this order, since each fetch uses up one queued answer and the third
    // finds none left.
    for (const Case& c : cases) {
        DevServerClient::Fetched document = client().fetch("/version.xml");
        EXPECT_EQ(document.status, c.status);
        EXPECT_NE(document.body.find(c.piece), std::string::npos) << c.piece << " in\n" << document.body;
    }
}

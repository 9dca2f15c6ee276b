// Chat attachment uploads to a running development server: the parts each
// kind sends, the stored file handed back, overlapping uploads each ending in
// their own blocks, and the failure path alone without a network or with a
// file that cannot be read; and the parameter bag the chat fills.
#include "core/api/UserService.h"

#include "ApiRoadFixture.h"
#include "core/api/NetworkUtil.h"
#include "core/api/ServiceParam.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "graphics/PngCodec.h"
#include "http/stream/StreamFormDataRequest.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "network/URLConnection.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

using net::kReachabilityReachable;

// The parts that carry files.
std::vector<devserver::RecordedPart> fileParts(const tov::testing::DevServerProcess::RecordedRequest& request)
{
    std::vector<devserver::RecordedPart> files;
    for (const auto& part : request.parts)
        if (part.filename)
            files.push_back(part);
    return files;
}

// Collects what the two blocks of one upload report. Either block ends the upload, and failures
// are counted instead of flagged so that a failure block run twice would show up.
struct Outcome {
    std::optional<std::string> fileName;
    int failures = 0;
    bool ended() const { return fileName || failures > 0; }
};

// Runs each test against its own file-keeping server and a network state set by hand. A test
// starts uploads with upload(), pumps the main loop in waitFor() until each outcome has ended, and
// then compares the outcomes with the requests the server recorded.
class UserServiceTest : public tov::testing::ApiRoadTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since the folder for stored files lies under the home
        // it prepares.
        ApiRoadTest::SetUp();
        // Uploads need a server that keeps files.
        tov::testing::DevServerProcess::Options options;
        options.filesDir = home_.path() / "files";
        auto started = tov::testing::DevServerProcess::start(options);
        ASSERT_TRUE(started.ok()) << started.error().localizedDescription();
        server_ = std::move(*started);
        // The client is registered again because the key, secret and address must be those of the
        // server just started, not of the one from the base set-up.
        client_ = QandelClient::registeriOSClient(server_->appKey(), server_->appSecret(), server_->apiUrl());
        // The reachability service is shared by the whole process, so the source it had is kept
        // for TearDown to put back.
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        setNetwork(kReachabilityReachable);
    }
    void TearDown() override
    {
        net::ReachabilityService::shared()->setSource(previous_);
        ApiRoadTest::TearDown();
    }

    void setNetwork(net::ReachabilityFlags flags)
    {
        source_->setFlags(flags);
        // The first probe is drained before the change is reported, so it cannot arrive later in
        // the test and disturb the state. Calling the change handler directly then makes the
        // utility take up the new flags before this method returns.
        auto util = NetworkUtil::shareUtil();
        dispatch::drain(); // its first probe
        util->kReachabilityChange({});
        ASSERT_EQ(NetworkUtil::getNetworkStatue(), flags != 0);
    }

    // Starts an upload whose blocks record into the outcome.
    void upload(const fd::Ref<RequestParam>& param, const std::shared_ptr<Outcome>& outcome)
    {
        // Both blocks hold the outcome by shared pointer, so it stays alive for a reply that comes
        // after the test has let go of it.
        UserService::sharedInstance()->uploadFileToServer(
            param, [outcome](const std::string& name) { outcome->fileName = name; },
            [outcome] { ++outcome->failures; }, nullptr);
    }

    void waitFor(const std::vector<std::shared_ptr<Outcome>>& outcomes)
    {
        // The blocks of a running upload are only awaited while the main loop is pumped here. If
        // an upload never ends, the wait gives up and the server's log is printed with the
        // failure.
        bool ended = tov::testing::runMainLoopUntil([&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->ended(); });
        });
        EXPECT_TRUE(ended) << server_->log();
    }

    static std::vector<std::uint8_t> pngBytes()
    {
        // Each call encodes a new blank bitmap. The picture test compares the bytes of a later
        // call with those uploaded, so the encoding must give the same bytes every time.
        auto png = gfx::encodePng(gfx::Bitmap(2, 2));
        EXPECT_TRUE(png.ok());
        return png.ok() ? *png : std::vector<std::uint8_t>{};
    }

    static fd::Ref<ServiceParam> picture()
    {
        // The type decides which server method is called and what the file part is named; from and
        // to are sent as formuser and touser. The picture is passed as bytes in memory, unlike the
        // voice, which is passed as a path.
        auto param = fd::make<ServiceParam>("chat");
        param->put("type", Value("image"));
        param->put("from", Value("13800000001"));
        param->put("to", Value("13900000001"));
        param->putFile("file", Value::data(pngBytes()), "photo.png", "image/png", "image");
        return param;
    }

    fd::Ref<ServiceParam> voice()
    {
        const auto path = home_.path() / "voice.amr";
        // The length is given because the sample ends in a zero byte: 6 header bytes and 8 more
        // make 14, whereas a plain literal would stop at the zero and lose it.
        EXPECT_TRUE(fd::writeFileAtomically(path, std::string_view("#!AMR\n\x3c\x48\xf5\x1f\x96\x66\x78\x00", 14)));
        auto param = fd::make<ServiceParam>("chat");
        param->put("type", Value("voice"));
        param->put("from", Value("13900000001"));
        param->put("to", Value("13800000001"));
        param->put("recodTime", Value(5));
        // Only the path is stored in the parameter, so the file must still be there when the
        // upload starts.
        param->putFile("file", Value(path.string()), "voice.amr", "audio/amr", "voice");
        return param;
    }

    // The stored file as the server serves it.
    static std::string served(const std::string& url)
    {
        // A failed fetch marks the test as failed and gives empty text, so the caller's comparison
        // still runs without touching a missing reply.
        auto reply = net::URLConnection::sendSynchronousRequest(net::URLRequest(url));
        EXPECT_TRUE(reply.ok());
        return reply.ok() ? std::string(reply->data.begin(), reply->data.end()) : std::string();
    }

    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();

private:
    fd::Ref<net::ReachabilitySource> previous_;
};

TEST_F(UserServiceTest, PictureUploadSendsItsPartsAndHandsBackTheStoredFile)
{
    auto outcome = std::make_shared<Outcome>();
    upload(picture(), outcome);
    waitFor({outcome});
    ASSERT_TRUE(outcome->fileName) << server_->log();
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_TRUE(outcome->fileName->ends_with(".png")) << *outcome->fileName;
    auto png = pngBytes();
    // The name handed back is a complete address, so the stored file can be fetched from it
    // directly and compared byte for byte.
    EXPECT_EQ(served(*outcome->fileName), std::string(png.begin(), png.end()));

    auto sent = requests();
    // The fetch of the stored file just above is not among the recorded requests, so exactly one
    // is expected.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].verb, "POST");
    EXPECT_EQ(sent[0].param("method"), "ChatAttachmentsApi.UpdateImageFile");
    EXPECT_EQ(sent[0].param("formuser"), "13800000001");
    EXPECT_EQ(sent[0].param("touser"), "13900000001");
    // The recording length belongs to voice messages alone.
    EXPECT_FALSE(sent[0].param("recodTime"));
    auto files = fileParts(sent[0]);
    ASSERT_EQ(files.size(), 1u);
    // The part is named after the kind of attachment, not after the key "file" it was put under.
    EXPECT_EQ(files[0].name, "image");
    EXPECT_EQ(files[0].filename, "photo.png");
    EXPECT_EQ(files[0].size, png.size());
    EXPECT_TRUE(hud_->visibleOverlays().empty()) << "no loading text";
}

TEST_F(UserServiceTest, VoiceUploadReadsTheFileAndSendsItsLength)
{
    auto outcome = std::make_shared<Outcome>();
    upload(voice(), outcome);
    waitFor({outcome});
    ASSERT_TRUE(outcome->fileName) << server_->log();
    EXPECT_TRUE(outcome->fileName->ends_with(".amr")) << *outcome->fileName;
    EXPECT_EQ(served(*outcome->fileName).substr(0, 6), "#!AMR\n");

    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("method"), "ChatAttachmentsApi.UpdateSoundFile");
    // The length was put as a number and arrives as text.
    EXPECT_EQ(sent[0].param("recodTime"), "5");
    EXPECT_EQ(sent[0].param("formuser"), "13900000001");
    auto files = fileParts(sent[0]);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "sound");
    EXPECT_EQ(files[0].filename, "voice.amr");
    // All 14 bytes arrive, the closing zero included.
    EXPECT_EQ(files[0].size, 14u);
}

// The second upload starts before the main loop has been pumped for the first, so both are pending
// on the same shared service. The blocks therefore have to be kept per request. The extensions
// tell the outcomes apart: .png belongs to the picture and .amr to the voice, and a mix-up would
// swap them.
TEST_F(UserServiceTest, OverlappingUploadsEachEndInTheirOwnBlocks)
{
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    upload(picture(), first);
    upload(voice(), second);
    waitFor({first, second});
    ASSERT_TRUE(first->fileName && second->fileName) << server_->log();
    EXPECT_TRUE(first->fileName->ends_with(".png")) << *first->fileName;
    EXPECT_TRUE(second->fileName->ends_with(".amr")) << *second->fileName;
    EXPECT_EQ(first->failures + second->failures, 0);
}

TEST_F(UserServiceTest, WithoutANetworkOnlyTheFailureRuns)
{
    setNetwork(0);
    auto outcome = std::make_shared<Outcome>();
    upload(picture(), outcome);
    // There is no wait before this check: the failure block has to run inside the upload call
    // itself.
    EXPECT_EQ(outcome->failures, 1) << "at once";
    EXPECT_FALSE(outcome->fileName);
    EXPECT_TRUE(requests().empty()) << "nothing is sent";
    UserService::sharedInstance()->uploadFileToServer(picture(), nullptr, nullptr, nullptr); // no blocks: nothing to call
    EXPECT_TRUE(requests().empty());
}

TEST_F(UserServiceTest, AnUnreadableFileFailsAndSendsNothing)
{
    auto param = voice();
    // Putting a file under the same key replaces the entry made by voice(), so the request now
    // names a path where nothing exists.
    param->putFile("file", Value((home_.path() / "gone.amr").string()), "gone.amr", "audio/amr", "voice");
    auto outcome = std::make_shared<Outcome>();
    upload(param, outcome);
    EXPECT_EQ(outcome->failures, 1) << "at once";
    EXPECT_FALSE(outcome->fileName);
    // The file is checked before anything goes out, so the server never sees a request for it.
    EXPECT_TRUE(requests().empty()) << "no empty file is sent";
}

TEST_F(UserServiceTest, FailedRepliesRunTheFailureBlock)
{
    // Two faults are error replies with status 500, one in JSON and one in HTML. The third is a
    // well-formed reply with status 200 whose file name is empty, which must count as a failure as
    // well, since there is no address to hand on.
    const devserver::Fault faults[] = {
        {devserver::FaultAction::JsonError, 0, 500, "", ""},
        {devserver::FaultAction::HtmlError, 0, 500, "", ""},
        {devserver::FaultAction::Body, 0, 200, "", R"({"Obj":{"C_Filename":""}})"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(devserver::faultActionName(fault.action)));
        // The fault is tied to the image method, so only a picture upload meets it, and it has to
        // be queued before the upload starts.
        queueFault("ChatAttachmentsApi.UpdateImageFile", fault);
        auto outcome = std::make_shared<Outcome>();
        upload(picture(), outcome);
        waitFor({outcome});
        // Exactly one failure is expected, so an error must not be reported twice on its way up.
        EXPECT_EQ(outcome->failures, 1);
        EXPECT_FALSE(outcome->fileName);
    }
}

TEST_F(UserServiceTest, UploadAddressAndBase64)
{
    // The address ends in '&', so further parameters can be appended to it directly.
    EXPECT_EQ(UserService::sharedInstance()->getFileUploadUrl(),
              "http://127.0.0.1:" + std::to_string(server_->port()) + "/api.ashx?method=ChatAttachmentsApi.Test&");
    // Three bytes encode to exactly four characters, so no padding is involved in either
    // direction.
    const std::uint8_t bytes[] = {'t', 'o', 'v'};
    EXPECT_EQ(UserService::encodeBase64(bytes), "dG92");
    const std::uint8_t encoded[] = {'d', 'G', '9', '2'};
    EXPECT_EQ(UserService::decodeBase64(encoded), "tov");
    EXPECT_EQ(UserService::sharedInstance(), UserService::sharedInstance());
}

TEST(RequestParam, TextParameters)
{
    RequestParam param;
    // Empty or blank text, the word "null", nil and null are all dropped. The number 0 is kept, so
    // the test is for missing content and not for a false value.
    const std::pair<Value, bool> values[] = {
        {Value(""), false}, {Value("  "), false}, {Value("null"), false}, {Value(), false},
        {Value::null(), false}, {Value("a"), true}, {Value(0), true},
    };
    for (const auto& [value, kept] : values) {
        // A new parameter bag for each value keeps an entry from an earlier round from hiding a
        // dropped one.
        RequestParam fresh;
        fresh.put("k", value);
        EXPECT_EQ(fresh.strParam().contains("k"), kept) << value.description();
    }
    param.put("k", Value("first"));
    param.put("k", Value(""));
    EXPECT_EQ(param.text("k"), "first") << "an empty value leaves the older one";
    param.put("n", Value(12));
    EXPECT_EQ(param.text("n"), "12");
    // This is the way round the filter in put(): two spaces are stored, a value that put() itself
    // would refuse.
    param.putEmptyStringForKey("blank");
    EXPECT_EQ(param.strParam().at("blank"), Value("  "));
    EXPECT_FALSE(param.text("missing"));
}

// Data without a name or type is given file.jpg and image/jpeg, because bytes alone carry neither.
// A path gets no defaults, and only the fields that were given are stored. Any other value makes
// no entry, even when a name and type come with it.
TEST(RequestParam, FileEntries)
{
    const Value data = Value::data(std::string_view("\x89PNG"));
    struct Case {
        const char* name;
        Value value;
        const char* fileName;
        const char* mimeType;
        Value expected; // nil: no entry
    };
    const Case cases[] = {
        {"data, no name or type", data, "", "",
         Value::dictionary({{"value", data}, {"name", Value("file.jpg")}, {"mimeType", Value("image/jpeg")}})},
        {"data with name and type", data, "a.png", "image/png",
         Value::dictionary({{"value", data}, {"name", Value("a.png")}, {"mimeType", Value("image/png")}})},
        {"path, no name or type", Value("/tmp/v.amr"), "", "", Value::dictionary({{"value", Value("/tmp/v.amr")}})},
        {"path with name", Value("/tmp/v.amr"), "v.amr", "",
         Value::dictionary({{"value", Value("/tmp/v.amr")}, {"name", Value("v.amr")}})},
        {"absent", Value(), "x", "y", Value()},
        {"a number", Value(3), "x", "y", Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceParam param("chat");
        // The last argument leaves no trace in the entry: the expected dictionaries hold only
        // value, name and mimeType.
        param.putFile("file", c.value, c.fileName, c.mimeType, "ignored");
        auto found = param.fileParam().find("file");
        if (c.expected.isNil()) {
            EXPECT_EQ(found, param.fileParam().end());
            continue;
        }
        ASSERT_NE(found, param.fileParam().end());
        EXPECT_EQ(found->second, c.expected) << found->second.description();
    }
    EXPECT_EQ(ServiceParam("voice").mode(), "voice");
}

} // namespace

// Checks how the bag is turned into form fields without sending anything. Files keep their kind,
// bytes as bytes and a path as a path, while text values are all posted as strings.
TEST(UserService, AddParamPutsFilesThenTextIntoAFormRequest)
{
    tov::testing::TestHome home;
    const std::filesystem::path voice = home.path() / "v.amr";
    ASSERT_TRUE(fd::writeFileAtomically(voice, std::string_view("#!AMR\n")).ok());
    ServiceParam param("chat");
    param.putFile("image", Value::data(std::string_view("\x89PNG")), "", "", "");
    param.putFile("sound", Value(voice.string()), "", "", "");
    param.put("type", Value("image"));
    param.put("recodTime", Value(7));

    // The request is filled but never started, so nothing has to listen at this address.
    auto request = StreamFormDataRequest::requestWithURL("http://127.0.0.1:1/api.ashx");
    UserService::sharedInstance()->addParam(param, *request);

    const auto& files = request->fileData();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].key, "image");
    EXPECT_EQ(std::get<StreamFormDataRequest::Data>(files[0].data), (StreamFormDataRequest::Data{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(files[0].fileName, "file.jpg");
    EXPECT_EQ(files[0].contentType, "image/jpeg");
    EXPECT_EQ(files[1].key, "sound");
    EXPECT_EQ(std::get<std::filesystem::path>(files[1].data), voice);
    EXPECT_EQ(files[1].fileName, "v.amr") << "a path without a name is sent under its own file name";

    std::vector<std::pair<std::string, std::string>> posted;
    for (const auto& value : request->postData())
        posted.emplace_back(value.key, value.value);
    // The text fields come out in key order, not in the order they were put: type was put first,
    // yet recodTime is posted before it.
    const std::vector<std::pair<std::string, std::string>> expected = {{"recodTime", "7"}, {"type", "image"}};
    EXPECT_EQ(posted, expected);
}

// The report, its upload and the judgement of the reply.
#include "push/mqtt/VuDeviceTokenReport.h"

#include "foundation/FileUtil.h"
#include "foundation/PropertyList.h"
#include "push/mqtt/VuDns.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuSettings.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

namespace tov {

namespace {

// Builds a JSON report around the device token, sends it through a single request and reduces the
// outcome to one result code. The constructor reads the environment from the profile;
// setDeviceToken, or a later upload that finds no report, builds the data from freshly fetched
// facts. The request's callback leads to finished, which judges the reply, records the outcome,
// closes the request and then calls the caller's block. uploading_ and uploaded_ stop a second
// upload while one runs or after one succeeded.
std::string shown(const std::optional<std::string>& text)
{
    return text ? *text : "(null)";
}

bool present(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

} // namespace

VuDeviceTokenReport::VuDeviceTokenReport(std::string profilePath, FactsSource facts)
    : profilePath_(std::move(profilePath)), facts_(std::move(facts))
{
    // Needs profilePath_, set just above. This is the one place that fills apsEnvironment_, so a
    // failure here leaves it empty and makeupDeviceTokenReportData builds no report for this
    // object.
    getApsEnvErrCode_ = getApsEnvironment(apsEnvironment_);
}

VuDeviceTokenReport::~VuDeviceTokenReport()
{
    if (reportingRequest_)
        reportingRequest_->close();
}

int VuDeviceTokenReport::getApsEnvironment(std::string& environment) const
{
    if (profilePath_.empty())
        return -1;
    auto file = fd::readFile(profilePath_);
    if (!file)
        return -1;
    return apsEnvironmentFromProfile(*file, environment);
}

int VuDeviceTokenReport::apsEnvironmentFromProfile(std::string_view bytes, std::string& environment)
{
    std::size_t start = bytes.find("<?xml");
    if (start == std::string_view::npos)
        return -11;
    std::size_t close = bytes.find("</plist>");
    if (close == std::string_view::npos)
        return -12;
    // The end lies 8 characters past the match, the length of "</plist>". With "<?xml" at 60 and
    // "</plist>" at 500, end is 508 and the slice holds 448 bytes.
    std::size_t end = close + 8;
    // Both searches start at the front, so a closing tag may come before the XML header. With
    // start 40 and close 10, end is 18, and end - start would wrap to a huge unsigned length.
    if (end <= start)
        return -13;
    std::string_view plist = bytes.substr(start, end - start);
    if (plist.empty())
        return -21;
    auto parsed = fd::PropertyList::parse(plist);
    if (!parsed)
        return -22;
    if (!parsed->isDictionary())
        return -23;
    const fd::Value* entitlements = parsed->find("Entitlements");
    if (!entitlements)
        return -31;
    // An "Entitlements" entry that is no dictionary ends as -32, the same as a missing key; -31
    // means the entry itself is absent.
    const fd::Value* aps = entitlements->isDictionary() ? entitlements->find("aps-environment") : nullptr;
    if (!aps)
        return -32;
    environment = aps->isText() ? std::string(aps->text()) : aps->description();
    return 0;
}

void VuDeviceTokenReport::setDeviceToken(std::string token)
{
    // The token has to be stored before the rebuild, which reads deviceToken_.
    deviceToken_ = std::move(token);
    makeupDeviceTokenReportData();
}

void VuDeviceTokenReport::makeupDeviceTokenReportData()
{
    Facts f = facts_ ? facts_() : Facts{};
    std::optional<std::string> environment;
    if (!apsEnvironment_.empty())
        environment = apsEnvironment_;
    // All six values must be present and not empty. Otherwise the previous report is dropped too,
    // so upload cannot send one built from an earlier token or user. The log masks the token.
    if (!present(f.appkey) || !present(f.deviceId) || !present(f.username) || !present(f.clientId) ||
        !present(deviceToken_) || !environment) {
        reportData_.reset();
        VuLog(4, "report device make token dict error: not all data full filled[%s|%s|%s|%s|%s|%s|%d]",
              shown(f.appkey).c_str(), shown(f.deviceId).c_str(), shown(f.username).c_str(),
              shown(f.clientId).c_str(), deviceToken_ ? "***" : "(null)", shown(environment).c_str(),
              getApsEnvErrCode_);
        return;
    }
    fd::Value report = fd::Value::dictionary({
        {"a", fd::Value(*f.appkey)},
        {"d", fd::Value(*f.deviceId)},
        {"u", fd::Value(*f.username)},
        {"c", fd::Value(*f.clientId)},
        {"t", fd::Value(*deviceToken_)},
        {"e", fd::Value(*environment)},
        {"code", fd::Value(getApsEnvErrCode_)},
    });
    auto json = JSONData(report);
    if (!json) {
        reportData_.reset();
        VuLog(4, "report device token dict to json format error: %s", json.error().description().c_str());
        return;
    }
    reportData_ = std::move(json.value());
}

void VuDeviceTokenReport::setResultBlock(ResultBlock block)
{
    reqResultBlock_ = std::move(block);
}

long VuDeviceTokenReport::resultForReply(long code, const std::optional<std::vector<std::uint8_t>>& reply)
{
    // A nonzero request code is passed on as it is, even when a reply came with it.
    if (code != 0)
        return code;
    if (!reply) {
        VuLog(4, "no response for device token upload");
        return 1;
    }
    auto parsed = objectFromJSONData(*reply);
    // Bytes that do not parse, JSON that is no object and {"r":"fail"} all fall through to 1. The
    // dictionary test must come before the lookup of "r".
    if (parsed && parsed->isDictionary() && (*parsed)["r"].isText() && (*parsed)["r"].text() == "succ") {
        VuLog(3, "store device token succeed: %s", "***");
        return 0;
    }
    return 1;
}

void VuDeviceTokenReport::finished(long code, const std::optional<std::vector<std::uint8_t>>& reply)
{
    long result = resultForReply(code, reply);
    // Only a stored token counts as uploaded: any failure leaves it for the next try.
    uploaded_ = result == 0;
    // The block is copied and the state cleared before the call, so a block that calls upload()
    // again after a failure finds uploading_ false, and one that installs a new block does not
    // replace the one running.
    ResultBlock block = reqResultBlock_;
    close();
    if (block)
        block(result);
}

void VuDeviceTokenReport::upload()
{
    if (uploaded_ || uploading_)
        return;
    uploading_ = true;
    if (!reportData_)
        makeupDeviceTokenReportData(); // the credentials may have come since the token
    VuSettings settings = VuSettings::current();
    auto address = VuDns::resolveHost(settings.token.host);
    if (!address) {
        VuLog(4, "resolve device token host ip failed");
        address = settings.token.fallback;
    }
    // Without a report nothing is sent. finished(1) gives the block its result before upload
    // returns and, through close, clears uploading_ so that a later try can start.
    if (!reportData_) {
        finished(1, std::nullopt);
        return;
    }
    if (reportingRequest_)
        reportingRequest_->close();
    // This object owns the request and the request holds the callback, so a strong reference here
    // would keep both alive in a cycle. When the object is gone, the reply is ignored.
    fd::Weak<fd::Object> weak = weak_from_this();
    reportingRequest_ = fd::make<VuSingleTcpRequest>();
    reportingRequest_->setupWithHost(
        *address, settings.token.port, true, settings.token.host, *reportData_, kExpiration,
        [weak](long code, const std::optional<std::vector<std::uint8_t>>& reply) {
            if (auto self = std::static_pointer_cast<VuDeviceTokenReport>(weak.lock()))
                self->finished(code, reply);
        });
}

void VuDeviceTokenReport::close()
{
    uploading_ = false;
    // The member is emptied before the request is closed, so a nested close() would find nothing
    // left to close.
    fd::Ref<VuSingleTcpRequest> request = std::move(reportingRequest_);
    reportingRequest_.reset();
    if (request)
        request->close();
}

} // namespace tov

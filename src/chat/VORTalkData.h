// One chat message, sent or received: one row of the table "VORTalkData"
// keyed by talkId, a local running id drawn when the record is made (not
// when the mapper builds it from a row). Its writes go through one serial
// queue, so one message's insert and updates reach the table in the order
// they were issued.
#pragma once

#include "chat/MatchParserData.h"
#include "foundation/SharedText.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tov::dispatch {
class Queue;
}

namespace tov {

enum VORTalkType : std::uint32_t { VORTalkTypeText = 0, VORTalkTypeImage = 1, VORTalkTypeVoice = 2 };
enum VORTalkStatus : std::uint32_t {
    VORTalkStatusNone = 0,
    VORTalkStatusSending = 1,
    VORTalkStatusFailed = 3,
    VORTalkStatusSent = 5,
};

class VORTalkData : public MatchParserData {
public:
    VORTalkData();
    // A record without an id yet: a received message draws its id in the
    // transaction that stores it, off the main thread.
    struct Unnumbered {};
    explicit VORTalkData(Unnumbered) {}
    // A record of its own with the same fields and id, for a reader that must
    // not share the original with the thread that writes it.
    fd::Ref<VORTalkData> copy() const;

    static std::string getPrimaryKey() { return "talkId"; }
    static std::string getTableName() { return "VORTalkData"; }

    void formatInsertToDB() override { formatInsertToDB(nullptr); }
    void formatInsertToDB(StorageCompletion completion) override;
    void formatUpdateToDb() override { formatUpdateToDb(nullptr); }
    void formatUpdateToDb(StorageCompletion completion) override;

    // Insert when the message has no row yet, else update it (a resend).
    void formatSaveToDb(StorageCompletion completion);
    // The one serial queue of every message write, for writes of other forms
    // (a set statement) that must keep their place among them.
    static const fd::Ref<dispatch::Queue>& writeQueue();

    // A JSON body {"type": "1" | "2" | "3" for text, picture, voice; "content"}.
    std::string getMsgBody() const;
    // Reads such a body into type and content; false (nothing changed) when it is not one.
    bool covert(std::string_view body);

    // The four-byte members side by side: a conversation holds a record a
    // message, and padding between them cost 8 bytes a record.
    std::uint32_t type = VORTalkTypeText;
    std::uint32_t status = VORTalkStatusNone;
    std::uint32_t soundStatu = 0;
    std::uint32_t receipts = 0;
    std::uint32_t talkId = 0;
    std::int32_t soundTime = 0;
    std::string time;
    // The same in every message of a conversation: one copy for them all.
    fd::SharedText friendJid;
    fd::SharedText loginJid;
    fd::SharedText friendId;
    fd::SharedText loginId;
    fd::SharedText friendHeadUrl;
    fd::SharedText friendName;
    bool fromSelf = false;
    bool soundPlaying = false;
    bool soundRecording = false;
    bool fileUploaded = false;
    bool showTime = false;
    bool readed = false;

    std::string className() const override { return "VORTalkData"; }

private:
    static bool registerStorageRules();
    static inline const bool storageRulesRegistered_ = registerStorageRules();

    TOV_OBJECT(VORTalkData, MatchParserData, prop("type", &VORTalkData::type), prop("status", &VORTalkData::status),
               prop("soundStatu", &VORTalkData::soundStatu), prop("time", &VORTalkData::time),
               prop("friendJid", &VORTalkData::friendJid), prop("loginJid", &VORTalkData::loginJid),
               prop("friendId", &VORTalkData::friendId), prop("loginId", &VORTalkData::loginId),
               prop("friendHeadUrl", &VORTalkData::friendHeadUrl), prop("friendName", &VORTalkData::friendName),
               prop("talkId", &VORTalkData::talkId), prop("soundTime", &VORTalkData::soundTime),
               prop("fromSelf", &VORTalkData::fromSelf), prop("soundPlaying", &VORTalkData::soundPlaying),
               prop("soundRecording", &VORTalkData::soundRecording), prop("fileUploaded", &VORTalkData::fileUploaded),
               prop("showTime", &VORTalkData::showTime), prop("readed", &VORTalkData::readed),
               prop("receipts", &VORTalkData::receipts))
};

} // namespace tov

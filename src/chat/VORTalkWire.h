// What the chat's parts share about its messages: the receipts' namespace
// and the limits of what is read off the wire, and the notifications that
// tell the screens. The transfer centre and the received-message store both
// use them; neither needs the other's header for them.
#pragma once

#include <cstddef>

namespace tov {

inline constexpr const char* kVORTalkConnectNotification = "VORTalkConnectNotification";
inline constexpr const char* kVORTalkNewMenssageNotification = "VORTalkNewMenssageNotification";
inline constexpr const char* kVORTalkReceiptNotification = "VORTalkReceiptNotification";
inline constexpr const char* kVORTalkPresenceNotification = "VORTalkPresenceNotification";
// The chat stopped or started again taking messages (its store's word), on the main thread.
inline constexpr const char* kVORTalkIntakeNotification = "VORTalkIntakeNotification";

inline constexpr const char* kChatReceiptsNamespace = "urn:xmpp:receipts";
// Larger bodies and property values of received messages are not stored.
inline constexpr std::size_t kChatMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kChatMaxPropertyBytes = 4 * 1024;

} // namespace tov

/*
 * Translates between messages and their wire texts in both directions through one table, so that
 * sender and receiver cannot disagree.
 */
#include "app/instancemessage.h"

#include <iterator>

namespace {

struct Entry {
  InstanceMessage message;
  const char* text;
};

// The activation message is the window message number Windows used for it
// (WM_USER + 1001).
const Entry kMessages[] = {
    {InstanceMessage::Activate, "2025"},
    {InstanceMessage::Toggle, "toggle"},
    {InstanceMessage::Stop, "stop"},
};

}  // namespace

const char kInstanceMessageTaken[] = "ok";

InstanceMessage ParseInstanceMessage(const QByteArray& received) {
  bool begins = false;
  for (const Entry& entry : kMessages) {
    const QByteArray text(entry.text);
    if (received.startsWith(text)) return entry.message;
    // Empty input begins every text and so gives Incomplete, as "to" does for "toggle"; "tx"
    // begins none and gives Unknown, while "stop!" has already returned Stop above.
    if (text.startsWith(received)) begins = true;
  }
  return begins ? InstanceMessage::Incomplete : InstanceMessage::Unknown;
}

QByteArray InstanceMessageText(InstanceMessage message) {
  for (const Entry& entry : kMessages) {
    if (entry.message == message) return entry.text;
  }
  return QByteArray();
}

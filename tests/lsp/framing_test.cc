#include "lsp/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kevo::lsp {
namespace {

using Event = MessageReader::Event;

std::vector<Event> drain(MessageReader& reader) {
  std::vector<Event> events;
  for (Event event = reader.next(); event.kind != Event::NONE; event = reader.next()) events.push_back(event);
  return events;
}

TEST(LspFraming, MessagesAcrossArbitraryChunks) {
  const std::string stream = frame_message("{\"a\":1}") + "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                             frame_message("{\"b\":\"\xC3\xA9\"}") + "content-length:2\n\n[]";
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    MessageReader reader;
    std::vector<Event> events;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      for (Event& event : drain(reader)) events.push_back(event);
    }
    ASSERT_EQ(events.size(), 3u) << chunk;
    EXPECT_EQ(events[0].text, "{\"a\":1}");
    EXPECT_EQ(events[1].text, "{\"b\":\"\xC3\xA9\"}");
    EXPECT_EQ(events[2].text, "[]");
    EXPECT_FALSE(reader.waiting());
  }
}

TEST(LspFraming, FaultsCostOnlyTheirOwnMessage) {
  const std::string good = frame_message("{}");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage before a header", "hello world\r\n"},
      {"no Content-Length", "Content-Type: x\r\n\r\n{\"id\":1}"},
      {"a length that is no number", "Content-Length: twelve\r\n\r\n{}"},
      {"a negative length", "Content-Length: -5\r\n\r\n{}"},
      {"a huge length", "Content-Length: 99999999999999999999999\r\n\r\n{}"},
      {"a length beyond the limit", "Content-Length: 300000000\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    MessageReader reader;
    reader.feed(c.bytes + good + good);
    const std::vector<Event> events = drain(reader);
    ASSERT_GE(events.size(), 3u) << c.what;
    EXPECT_EQ(events[0].kind, Event::FAULT) << c.what;
    EXPECT_EQ(events[events.size() - 2].kind, Event::MESSAGE) << c.what;
    EXPECT_EQ(events.back().text, "{}") << c.what;
    EXPECT_FALSE(reader.waiting()) << c.what;
  }
}

TEST(LspFraming, ShortLengthGivesABrokenBodyThenResynchronises) {
  MessageReader reader;
  reader.feed("Content-Length: 3\r\n\r\n{\"id\":1}" + frame_message("{\"id\":2}"));
  const std::vector<Event> events = drain(reader);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "{\"i");           // the server answers it with a parse error
  EXPECT_EQ(events[1].kind, Event::FAULT);     // the rest of it is no header
  EXPECT_EQ(events[2].text, "{\"id\":2}");
}

TEST(LspFraming, LongLengthEndsAtTheNextHeaderWhenTheClientFallsSilent) {
  MessageReader reader;
  reader.feed("Content-Length: 500\r\n\r\n{\"id\":1}" + frame_message("{\"id\":2}"));
  EXPECT_TRUE(drain(reader).empty());
  EXPECT_TRUE(reader.waiting());
  reader.idle();
  const std::vector<Event> events = drain(reader);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "{\"id\":1}");
  EXPECT_EQ(events[1].text, "{\"id\":2}");
}

TEST(LspFraming, LongLengthEndsAtTheNextHeaderThatItSwallowed) {
  MessageReader reader;
  reader.feed("Content-Length: 20\r\n\r\n{\"id\":1}" + frame_message("{\"id\":2}"));
  const std::vector<Event> events = drain(reader);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "{\"id\":1}");
  EXPECT_EQ(events[1].text, "{\"id\":2}");
}

TEST(LspFraming, IdleLeavesABodyWithoutAHeaderInsideAlone) {
  MessageReader reader;
  // A header's text inside a JSON string is no header: JSON has no raw CR LF.
  reader.feed("Content-Length: 100\r\n\r\n{\"text\":\"Content-Length: 5\\r\\n\"");
  reader.idle();
  EXPECT_TRUE(drain(reader).empty());
  EXPECT_TRUE(reader.waiting());
}

TEST(LspFraming, EndlessHeaderIsAFault) {
  MessageReader reader;
  reader.feed(std::string(100000, 'x'));
  const std::vector<Event> events = drain(reader);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::FAULT);
  reader.feed(frame_message("{}"));
  const std::vector<Event> after = drain(reader);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().text, "{}");
}

}  // namespace
}  // namespace kevo::lsp

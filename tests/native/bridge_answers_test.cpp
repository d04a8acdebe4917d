// What crosses the bridge: byte frames round trip, truncated or lying headers are refused, and an
// answer whose text is not UTF-8 still reaches the page.
#include <gtest/gtest.h>

#include "framework/bridge.h"
#include "framework/byte_channel.h"

namespace sv {
namespace {

TEST(ByteFrames, RoundTripAndRejectTruncatedHeaders) {
  shell::Bytes body{1, 2, 3, 0, 255};
  QByteArray frame = shell::pack_frame({{"id", 7}, {"cmd", "save_stream_chunk"}}, body);
  shell::Json header;
  shell::Bytes out;
  ASSERT_TRUE(shell::unpack_frame(frame, header, out));
  EXPECT_EQ(header["id"], 7);
  EXPECT_EQ(out, body);
  EXPECT_FALSE(shell::unpack_frame(frame.left(3), header, out));
  QByteArray lying = frame;
  lying[0] = char(0xff);  // header longer than the frame
  EXPECT_FALSE(shell::unpack_frame(lying, header, out));
  QByteArray not_json = shell::pack_frame(shell::Json::array(), {});
  EXPECT_FALSE(shell::unpack_frame(not_json, header, out));
}

TEST(Answers, TextThatIsNotUtf8StillReachesThePage) {
  // A system message in a legacy locale: the rejection is still one JSON string, with U+FFFD.
  EXPECT_EQ(shell::command_result_response("Permission non accord\xe9\x65"),
            "\"Permission non accord\xEF\xBF\xBD"
            "e\"");
  EXPECT_EQ(shell::command_result_response("path must be root-relative"), "\"path must be root-relative\"");
  shell::Json header{{"id", 1}, {"ok", false}, {"error", "bad \xff byte"}};
  shell::Json back;
  shell::Bytes out;
  ASSERT_TRUE(shell::unpack_frame(shell::pack_frame(header, {}), back, out));
  EXPECT_EQ(back["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace sv

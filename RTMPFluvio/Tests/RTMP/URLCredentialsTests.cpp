#include "RTMPFluvio/Sources/RTMP/URLCredentials.hpp"

#include <gtest/gtest.h>

namespace rtmpfluvio {
namespace {

TEST(URLCredentialsTests, RemovesUserAndPassword) {
  EXPECT_EQ(removingCredentials("rtmp://user:secret@example.com:1935/live?x=1#f"),
            "rtmp://example.com:1935/live?x=1#f");
  EXPECT_EQ(removingCredentials("rtmps://user@example.com/live"), "rtmps://example.com/live");
  // The last "@" of the authority ends the credentials; one in the path stays.
  EXPECT_EQ(removingCredentials("rtmp://a@b:c@host/app/key@1"), "rtmp://host/app/key@1");
  EXPECT_EQ(removingCredentials("rtmp://host/app/key@1"), "rtmp://host/app/key@1");
  EXPECT_EQ(removingCredentials("rtmp://127.0.0.1:1935/live"), "rtmp://127.0.0.1:1935/live");
  EXPECT_EQ(removingCredentials("not a url"), "not a url");
}

TEST(URLCredentialsTests, RemovesCredentialsFromURLsThatDoNotParse) {
  EXPECT_EQ(removingCredentials("rtmp://us er:p%zz@host/live"), "rtmp://host/live");
  EXPECT_EQ(removingCredentials("rtmp://user:pass@host:notaport/live"), "rtmp://host:notaport/live");
}

TEST(URLCredentialsTests, ReadsQueryItemsWithValues) {
  const std::map<std::string, std::string> expected = {{"a", "3"}, {"b", "2"}};
  EXPECT_EQ(queryDictionary("rtmp://host/app?a=1&b=2&a=3"), expected);
  EXPECT_TRUE(queryDictionary("rtmp://host/app?bare").empty());
  EXPECT_TRUE(queryDictionary("rtmp://host/app").empty());
  const std::map<std::string, std::string> decoded = {{"na me", "a&b"}, {"e", ""}};
  EXPECT_EQ(queryDictionary("rtmp://host/app?na%20me=a%26b&e=&&#a=9"), decoded);
  EXPECT_TRUE(queryDictionary("rtmp://host/app?a=%zz").empty());
  EXPECT_TRUE(queryDictionary("rtmp://host/app?a=1 2").empty());
}

}  // namespace
}  // namespace rtmpfluvio

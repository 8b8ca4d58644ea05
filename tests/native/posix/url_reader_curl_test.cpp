// The update stack's URL reader against libcurl's, which the Linux client fetches with: every
// address the reader accepts, libcurl accepts too and reads with the same scheme, host and port.
// Otherwise the https rule and the official-origin check would judge one address while libcurl
// connects to another.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/update/address.h"

namespace {

struct CurlParts {
  std::string scheme, host, port;
};

std::optional<CurlParts> curl_read(const std::string& url) {
  CURLU* handle = curl_url();
  std::optional<CurlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto get = [&](CURLUPart part) {
      char* text = nullptr;
      std::string value;
      if (curl_url_get(handle, part, &text, 0) == CURLUE_OK && text) value = text;
      curl_free(text);
      return value;
    };
    parts = CurlParts{get(CURLUPART_SCHEME), get(CURLUPART_HOST), get(CURLUPART_PORT)};
  }
  curl_url_cleanup(handle);
  return parts;
}

TEST(UrlReaderAndCurl, AgreeOnWhereEveryAcceptedAddressLeads) {
  const char* urls[] = {
      "https://gw.example",
      "HTTPS://GW.example/X",
      "https://gw.example:8443/base/a.exe?x=1#part",
      "https://gw.example?x",
      "https://gw.example#x",
      "https://gw.example:",
      "https://gw.example:08443",
      "https://user:pw@gw.example/x",
      "https://user@evil.example@gw.example/",
      "https://gw.example@evil.example/",
      "http://127.0.0.1:3000/x",
      "https://[::1]:3000/x",
      "http://[::ffff:1.2.3.4]/",
      "https://gw.example/x\\y",
      "https://gw.example\\@evil.example/",
      "https://gw.example/..%2f..%2f",
      "https://gw.example./x",
      "https://gw.example:443/x",
      "http://gw.example:80/x",
      "https://0x7f.1/",
      "https://gw_ex.ample/",
      "foo://x/y",
      "https://gw\xC3\xA9.example/",
      "https://gw.example/?a=http://evil.example/",
      "https://gw.example#@evil.example/",
      "https://gw.example?@evil.example/",
      "https://gw.example:0/",
  };
  for (const char* url : urls) {
    auto mine = mh::update::parse_absolute_url(url);
    if (!mine) continue;
    auto curl = curl_read(url);
    ASSERT_TRUE(curl.has_value()) << url << ": accepted here, refused by libcurl";
    EXPECT_EQ(mine->scheme, curl->scheme) << url;
    // libcurl reads numeric hosts as addresses ("0x7f.1" is 127.0.0.1); both lead to one place
    // only when the names are the same text.
    if (curl->host == mine->host) {
      EXPECT_EQ(mine->port ? std::to_string(*mine->port) : "", curl->port) << url;
    } else {
      ADD_FAILURE() << url << ": host " << mine->host << " here, " << curl->host << " for libcurl";
    }
  }
}

}  // namespace

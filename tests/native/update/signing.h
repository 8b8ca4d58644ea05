#pragma once
// A minisign key pair made by the `minisign` command at test time, and signatures in the form an
// update manifest carries them (Base64 of the whole signature file).
#include <sodium.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../support/temp_folder.h"

namespace mh::test {

inline std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class TestSigner {
 public:
  // One key pair per test program; making one costs a little.
  static TestSigner& shared() {
    static TestSigner signer;
    return signer;
  }

  // The update setting: Base64 of the public-key file.
  const std::string& public_key() const { return public_key_; }

  // Every signature names the version it was made for (copies refuse one that does not); the
  // default is the release the tests announce.
  std::string sign(const Bytes& file, const std::string& trusted_comment = "timestamp:1\tversion:1.2.0") {
    auto data = folder_.path() / "file";
    write_bytes(data, file);
    run("minisign -S -s '" + (folder_.path() / "key.sec").string() + "' -m '" + data.string() + "' -t '" +
        trusted_comment + "' -x '" + data.string() + ".minisig' >/dev/null 2>&1");
    return base64(read_text(data.string() + ".minisig"));
  }

 private:
  TestSigner() {
    run("minisign -G -W -p '" + (folder_.path() / "key.pub").string() + "' -s '" +
        (folder_.path() / "key.sec").string() + "' >/dev/null 2>&1");
    public_key_ = base64(read_text(folder_.path() / "key.pub"));
  }
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  TempFolder folder_;
  std::string public_key_;
};

}  // namespace mh::test

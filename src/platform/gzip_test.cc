#include "platform/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <string>

#include "platform/text.h"
#include "testutil.h"

using namespace platform;
using testutil::ReadFile;
using testutil::TempDir;

namespace {

// Every member of `packed`, inflated one after the other as zcat would.
std::string Inflated(const std::string& packed) {
  std::string out;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  char buf[4096];
  while (z.avail_in > 0) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_STREAM_END) inflateReset(&z);
    else if (rc != Z_OK) {
      ADD_FAILURE() << "torn member, zlib says " << rc;
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

// Writers one after the other on one file: a member each, appended; one
// that took no line leaves the file as it was; lines longer than the
// writer's buffer go through whole.
TEST(GzipMember, OneMemberPerWriterAppended) {
  TempDir dir;
  const std::string path = dir.File("archive.gz");
  File f;
  ASSERT_TRUE(f.Open(path, O_RDWR | O_CREAT | O_APPEND).Ok());
  const std::string big(3 * TextWriter::kBufferSize + 7, 'x');
  std::string want;
  for (const std::string& text : {std::string("first line"), big, std::string()}) {
    TextWriter w;
    ASSERT_TRUE(w.AttachGzip(f).Ok());
    const std::string before = ReadFile(path);
    if (!text.empty()) {
      ASSERT_TRUE(w.WriteLine(text, "\n").Ok());
      ASSERT_TRUE(w.WriteLine("second", "\r\n").Ok());
      want += text + "\nsecond\r\n";
    }
    ASSERT_TRUE(w.Close().Ok());
    if (text.empty()) {
      EXPECT_EQ(ReadFile(path), before);
    }
  }
  EXPECT_EQ(Inflated(ReadFile(path)), want);
  EXPECT_TRUE(GzipName("/var/log/old.gz"));
  EXPECT_FALSE(GzipName("/var/log/old.gzip"));
  EXPECT_FALSE(GzipName(".gz"));
}

}  // namespace

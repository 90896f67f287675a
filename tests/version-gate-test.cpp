// This program interposes zlib's zlibVersion, deflateEnd and inflateEnd, as any program may, to
// show the coder an old zlib and to see which release function ends each stream.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

const char* fake_version = nullptr;  // null: answer with the real zlib's version
int deflate_ends = 0;
int inflate_ends = 0;

template <class F>
F real(const char* name) {
  // RTLD_NEXT finds the next definition of the name after this program, that is, the real zlib
  // function, so each interposer below can forward to it.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" const char* zlibVersion() {
  // The static local looks the real function up once, on the first call.
  static const auto real_version = real<const char* (*)()>("zlibVersion");
  return fake_version != nullptr ? fake_version : real_version();
}

extern "C" int deflateEnd(z_streamp stream) {
  static const auto real_end = real<int (*)(z_streamp)>("deflateEnd");
  // Every call is counted, including those the coder makes when it releases a stream.
  ++deflate_ends;
  return real_end(stream);
}

extern "C" int inflateEnd(z_streamp stream) {
  static const auto real_end = real<int (*)(z_streamp)>("inflateEnd");
  ++inflate_ends;
  return real_end(stream);
}

namespace {

namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::testing;
using testing::ThrowsMessage;
using zl::coder_type;
using zl::header_type;
using zl::zlib_error;

class version_gate_test : public testing::Test {
 protected:
  // Resets the fake after every test, even one that failed partway, so later tests see the real
  // version.
  void TearDown() override { fake_version = nullptr; }
};

TEST_F(version_gate_test, framings_zlib_1_1_4_could_not_read_need_a_newer_zlib) {
  struct row {
    const char* version;
    bool passes;
  };
  const row rows[] = {{"1.1.4", false}, {"1.1.3", false}, {"1.1", false},    {"1.1.10", false},
                      {"1.2.13", true}, {"1.10.0", true}, {"1.1.4.1", true}, {"1.1.5", true}};
  const auto input = sample(data_shape::text, 2000);
  for (const auto& r : rows) {
    for (const auto header : {header_type::NONE, header_type::AUTO, header_type::GZIP}) {
      SCOPED_TRACE(testing::Message() << r.version << ' ' << header);
      coder_type coder;
      fake_version = r.version;
      if (r.passes) {
        EXPECT_NO_THROW(coder.inflate_init(15, header));
      } else {
        EXPECT_THAT([&] { coder.inflate_init(15, header); },
                    ThrowsMessage<zlib_error>(std::string("Inflate header type ") +
                                              std::string(zl::image(header)) +
                                              " incompatible with ZLib version " + r.version));
        // A rejected init is expected to leave the coder open, so the next init runs on an open
        // coder.
        EXPECT_TRUE(coder.is_open());
      }
      // zlib framing needs no gate, and the init hands zlib the version captured at load.
      EXPECT_NO_THROW(coder.inflate_init(15, header_type::DEFAULT));
      // The fake is cleared before the round trip so that it reaches nothing outside the gate
      // check.
      fake_version = nullptr;
      EXPECT_EQ(pump(coder, zlib_deflate(input, 6, 15)), input);
    }
  }
}

// The member decoder reads every framing itself and hands zlib raw deflate, which the gate
// guards: the init raises it, not the first call.
TEST_F(version_gate_test, member_decoding_is_gated_at_its_init) {
  const auto input = sample(data_shape::text, 2000);
  for (const auto header :
       {header_type::NONE, header_type::AUTO, header_type::DEFAULT, header_type::GZIP}) {
    SCOPED_TRACE(header);
    zl::member_decoder decoder;
    fake_version = "1.1.4";
    try {
      decoder.inflate_init(15, header);
      ADD_FAILURE() << "no version gate";
    } catch (const zlib_error& error) {
      EXPECT_EQ(error.code(), zl::return_code_enum::VERSION_ERROR);
      // The message names NONE for every requested header, because the decoder always asks zlib
      // for raw deflate.
      EXPECT_STREQ(error.what(), "Inflate header type NONE incompatible with ZLib version 1.1.4");
    }
    fake_version = nullptr;
    // The same decoder is initialised again after its rejected init and must still decode.
    decoder.inflate_init(15, header_type::AUTO);
    // Window bits 31 asks zlib for gzip framing, which the AUTO init must recognise.
    EXPECT_EQ(pump(decoder, zlib_deflate(input, 6, 31)), input);
  }
}

TEST_F(version_gate_test, the_gate_reports_the_version_zlib_gives_now) {
  fake_version = "1.1.3";
  // zl::version reflects what zlibVersion returns at the moment of the call.
  EXPECT_EQ(zl::version(), "1.1.3");
  coder_type coder;
  EXPECT_THAT([&] { coder.inflate_init(15, header_type::GZIP); },
              ThrowsMessage<zlib_error>("Inflate header type GZIP incompatible with ZLib version "
                                        "1.1.3"));
  // The init is repeated only to read the code carried by the thrown error.
  try {
    coder.inflate_init(15, header_type::GZIP);
  } catch (const zlib_error& error) {
    EXPECT_EQ(error.code(), zl::return_code_enum::VERSION_ERROR);
  }
}

TEST(release_test, each_stream_is_ended_by_the_release_of_its_own_mode) {
  // The counters are global and may already hold calls from earlier tests.
  deflate_ends = inflate_ends = 0;
  {
    coder_type coder;
    coder.deflate_init();
    coder.inflate_init();  // ends the compression stream
    EXPECT_EQ(deflate_ends, 1);
    EXPECT_EQ(inflate_ends, 0);
    // Switching from inflate back to deflate ends the inflate stream through inflateEnd.
    coder.deflate_init(6, 0, zl::deflated, 15, 8, header_type::GZIP);
    EXPECT_EQ(inflate_ends, 1);
    coder.close();
    // A second close is expected to end nothing: deflate_ends stays at 2, one from the switch at
    // 125 and one from the first close.
    coder.close();
    EXPECT_EQ(deflate_ends, 2);
    coder.inflate_init(15, header_type::AUTO);
  }  // the destructor closes
  // The destructor releases the open inflate stream, bringing inflate_ends to 2.
  EXPECT_EQ(inflate_ends, 2);
  EXPECT_EQ(deflate_ends, 2);
}

}  // namespace

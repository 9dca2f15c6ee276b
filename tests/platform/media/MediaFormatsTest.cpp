// CAF, WAVE, AMR frame sizes and metering.
#include <gtest/gtest.h>

#include "media/AmrCodec.h"
#include "media/ByteOrder.h"
#include "media/CafFile.h"
#include "media/PowerMeter.h"
#include "media/WaveFile.h"
#include "support/TestHome.h"

#include "foundation/FileUtil.h"

#include <cmath>
#include <numbers>

using namespace tov::media;

namespace {

// Cutting to int16 rounds toward zero and does not clamp, so amplitude must stay within 32767.
Samples mediaSine(std::size_t count, double amplitude)
{
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * 440 * i / kSampleRate));
    return out;
}

// Lays out a 12-byte chunk header, the type then an eight-byte big-endian size, followed by the
// body. The type's length is not checked, so callers must pass exactly four characters.
std::string cafChunk(std::string_view type, std::string_view body)
{
    std::string out(type);
    bytes::appendBE(out, body.size(), 8);
    out += body;
    return out;
}

} // namespace

TEST(CafFile, WritesDescFreeDataAndReadsBack)
{
    Samples samples = {1, -2, 300, -32768, 32767};
    std::string caf = writeCaf(samples);
    EXPECT_EQ(caf.substr(0, 4), "caff");
    EXPECT_EQ(caf.substr(8, 4), "desc");
    // The 8-byte file header, 12-byte chunk header and 32-byte desc body put "free" at offset 52.
    // That chunk takes 16 bytes, so "data" starts at 68.
    EXPECT_EQ(caf.substr(8 + 12 + 32, 4), "free");
    EXPECT_EQ(caf.substr(8 + 12 + 32 + 16, 4), "data");
    auto audio = readCaf(caf);
    ASSERT_TRUE(audio.ok());
    EXPECT_TRUE(audio->description.isLinearPCM());
    EXPECT_TRUE(audio->description.isLittleEndian());
    EXPECT_FALSE(audio->description.isFloat());
    EXPECT_EQ(audio->description.sampleRate, 8000.0);
    EXPECT_EQ(audio->description.channelsPerFrame, 1u);
    EXPECT_EQ(audio->description.bitsPerChannel, 16u);
    EXPECT_EQ(samplesFromLE16(audio->data), samples);
}

TEST(CafFile, ReadsChunksInAnyOrderAndSkipsTheEditCount)
{
    std::string caf = writeCaf(Samples{7, 8});
    auto original = readCaf(caf);
    ASSERT_TRUE(original.ok());
    std::string desc = caf.substr(8 + 12, 32);
    // The data body opens with a four-byte edit count. It is filled with 9s so that a reader
    // failing to skip it would return two extra samples of 0x0909 (2313) before the 7 and 8.
    std::string data = std::string(4, '\x09') + le16FromSamples(Samples{7, 8});
    // Data comes before the desc that describes it, so the reader can't rely on having the format
    // first. The unknown "info" chunk has an odd length of 3, which also catches a reader that
    // pads chunks to even offsets.
    std::string reordered = caf.substr(0, 8) + cafChunk("info", "xyz") + cafChunk("data", data) + cafChunk("desc", desc);
    auto audio = readCaf(reordered);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(samplesFromLE16(audio->data), (Samples{7, 8}));
}

TEST(CafFile, RefusesBrokenFiles)
{
    std::string good = writeCaf(Samples{1, 2, 3});
    const std::string cases[] = {
        "",
        "RIFF....",
        good.substr(0, 30),                                     // desc cut short
        good.substr(0, 8) + cafChunk("data", std::string(6, 0)), // no desc
        good.substr(0, 8 + 12 + 32),                            // no data
        good.substr(0, 8) + cafChunk("desc", std::string(10, 0)),
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(readCaf(bytes).ok()) << bytes.size();
}

TEST(CafFile, WriterFillsInTheSizeAndACrashCutFileStillReads)
{
    tov::testing::TempDir dir;
    auto path = dir.path() / "r.caf";
    CafWriter writer;
    ASSERT_TRUE(writer.open(path).ok());
    ASSERT_TRUE(writer.append(Samples{1, 2, 3}).ok());
    // The writer is still open here, so append must already have put its samples where another
    // reader of the file sees them.
    auto unfinished = tov::fd::readFile(path);
    ASSERT_TRUE(unfinished.ok());
    auto cut = readCaf(*unfinished);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(samplesFromLE16(cut->data), (Samples{1, 2, 3}));
    ASSERT_TRUE(writer.append(Samples{4}).ok());
    ASSERT_TRUE(writer.finish().ok());
    auto bytes = tov::fd::readFile(path);
    ASSERT_TRUE(bytes.ok());
    // Byte equality shows that finish leaves the same sizes as writeCaf, and that splitting the
    // samples over two appends leaves no trace.
    EXPECT_EQ(*bytes, writeCaf(Samples{1, 2, 3, 4}));
}

TEST(WaveFile, RoundTripsAndReadsATwentyByteFormatChunk)
{
    Samples samples = {5, -5, 1000};
    std::string wave = writeWave(samples);
    EXPECT_EQ(wave.size(), 44u + 6);
    auto audio = readWave(wave);
    ASSERT_TRUE(audio.ok());
    EXPECT_TRUE(audio->isProgramFormat());
    EXPECT_EQ(samplesFromLE16(audio->data), samples);

    // A 20-byte "fmt " chunk with four extra bytes.
    std::string wide = wave.substr(0, 16);
    // The format size goes from 16 to 20, while the RIFF size at offset 4 keeps the value it had
    // for the narrower file. The reader must find the data chunk by the format chunk's own size,
    // not at a fixed offset of 36.
    bytes::appendLE(wide, 20, 4);
    wide += wave.substr(20, 16) + std::string(4, '\0') + wave.substr(36);
    auto read = readWave(wide);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(samplesFromLE16(read->data), samples);
}

TEST(WaveFile, RefusesWhatIsNotWave)
{
    std::string good = writeWave(Samples{1});
    const std::string cases[] = {"", "RIFF", good.substr(0, 12), "RIFF\0\0\0\0AVI " + good.substr(12),
                                 good.substr(0, 12) + "fmt " + std::string("\x08\0\0\0", 4) + std::string(8, 0)};
    for (const auto& bytes : cases)
        EXPECT_FALSE(readWave(bytes).ok()) << bytes.size();
    // A data chunk cut short reads what is there.
    auto cut = readWave(good.substr(0, good.size() - 1));
    ASSERT_TRUE(cut.ok());
    // The only sample takes two bytes, so cutting one leaves half a sample: data from a cut file
    // can have an odd length.
    EXPECT_EQ(cut->data.size(), 1u);
}

TEST(AmrCodec, FrameSizesByType)
{
    // Sizes include the one-byte frame header: type 7 carries 244 speech bits, which round up to
    // 31 bytes, plus 1 makes 32. Types 8 to 15 give 0.
    const int expected[] = {13, 14, 16, 18, 20, 21, 27, 32, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int type = 0; type < 16; ++type)
        EXPECT_EQ(amrFrameSize(type), expected[type]) << type;
    // The type sits in bits 3 to 6 of the header byte, so 0x3c shifted right by three is 7.
    EXPECT_EQ(amrFrameType(0x3c), 7);
}

TEST(AmrCodec, EncodesTwelvePointTwoFramesThatDecodeToSpeechLevels)
{
    // Both codecs carry state from frame to frame, so one pair must serve the whole tone.
    AmrEncoder encoder;
    AmrDecoder decoder;
    Samples tone = mediaSine(kSamplesPerFrame * 10, 8000);
    double energyIn = 0, energyOut = 0;
    for (std::size_t f = 0; f < 10; ++f) {
        std::span<const std::int16_t, kSamplesPerFrame> frame(tone.data() + f * kSamplesPerFrame, kSamplesPerFrame);
        std::string bytes = encoder.encode(frame, AmrMode::MR122);
        // This has to stop the test on failure, because decode gets a bare pointer with no length
        // and could read past a shorter string.
        ASSERT_EQ(bytes.size(), 32u);
        EXPECT_EQ(amrFrameType(static_cast<std::uint8_t>(bytes[0])), 7);
        auto out = decoder.decode(reinterpret_cast<const std::uint8_t*>(bytes.data()));
        if (f < 5)
            continue; // the codec needs a few frames to settle
        for (std::size_t i = 0; i < kSamplesPerFrame; ++i) {
            energyIn += double(frame[i]) * frame[i];
            energyOut += double(out[i]) * out[i];
        }
    }
    // The codec is lossy and delays its output, so samples can't be compared one by one. Energy
    // within a factor of 4 means a level within a factor of 2, about 6 dB either way.
    EXPECT_GT(energyOut, energyIn * 0.25);
    EXPECT_LT(energyOut, energyIn * 4);
}

TEST(PowerMeter, AveragesTheLastFiftyMilliseconds)
{
    PowerMeter meter;
    EXPECT_EQ(meter.averagePower(), kSilencePower);
    meter.add(Samples(400, 0));
    EXPECT_EQ(meter.averagePower(), kSilencePower);
    meter.add(Samples(400, 16384)); // half scale fills the whole 400-sample window
    // 16384 / 32768 is 0.5, and 20 * log10(0.5) is -6.02 dB. At a constant level the average and
    // the peak agree.
    EXPECT_NEAR(meter.averagePower(), -6.02f, 0.01f);
    EXPECT_NEAR(meter.peakPower(), -6.02f, 0.01f);
    meter.add(Samples(200, 0)); // half the window silent: power drops 3 dB
    // The window now holds 200 loud and 200 silent samples, so the mean square falls from 0.25 to
    // 0.125, and 10 * log10(0.125) is -9.03 dB.
    EXPECT_NEAR(meter.averagePower(), -9.03f, 0.01f);
    meter.reset();
    EXPECT_EQ(meter.peakPower(), kSilencePower);
}

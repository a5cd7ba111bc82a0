// Audio and video files as page DOMs: picture size, durations, sound, time
// fragments of the page's address, files that are not media, playlists that
// name other files, and the bound on checking a long silent track. The files
// are made by the ffmpeg program when the suite starts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "CheckTestSupport.h"
#include "ImageFixtures.h"
#include "Linux/MediaProbe.h"
#include "LoopbackServer.h"
#include "ProgramRun.h"

namespace {

using namespace checktest;

// Runs media files and look-alikes through the page check and compares the attributes on the DOM
// root with what each file was made to hold. The suite makes its clips once, in a folder held by
// s_media, and tests reach them through File, which needs that folder to exist. Check turns a file
// into a page, loads the page's DOM into m_validator and returns the root. Two tests also call
// ProbeMediaFile directly, to read its facts or to set its limits.
class MediaValidatorTest : public CheckFixture {
protected:
    static void SetUpTestSuite() {
        s_media = std::make_unique<testsupport::CTempFolder>("zen-media");
        // One 64x48 picture a second for 60 seconds: the tests expect exactly this width, height
        // and length back.
        const std::string video = "color=c=red:s=64x48:r=1:d=60";
        Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=60",
              "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-t", "60", File("sine.mov")});
        // This clip has a sound track, but a silent one, so it tells a check for audible sound
        // from a check for a track: has-audio must be 0.
        Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-c:v", "mjpeg", "-c:a",
              "pcm_s16le", "-t", "60", File("silence.mov")});
        Make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=5", "-c:a", "pcm_s16le",
              File("audio.wav")});
        // anullsrc has no end of its own, so -t sets the length: 7200 seconds, four times the 30
        // minute sound bound. FLAC packs silence tightly, where 16-bit samples at 8000 Hz would
        // take about 115 MB.
        Make({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", "-c:a", "flac", File("silent.flac")});
    }
    static void TearDownTestSuite() { s_media.reset(); }

    static std::string File(const std::string& name) { return s_media->File(name); }

    // Callers put the output file last, so argv.back() names it in the message. A failed assertion
    // returns from Make alone, and SetUpTestSuite goes on to the next file.
    static void Make(std::vector<std::string> arguments) {
        // With -y and -nostdin ffmpeg neither asks before overwriting nor reads the console, so
        // the suite can't hang on a prompt.
        std::vector<std::string> argv = {imagefixture::FindProgram("ffmpeg"), "-v", "error", "-y", "-nostdin"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const testsupport::ProgramResult result = testsupport::RunProgram(argv, {});
        ASSERT_EQ(result.exitCode, 0) << "ffmpeg could not make " << argv.back();
    }

    // The DOM root after checking `source` as the page named `name` (its
    // address may carry a fragment).
    xmlNodePtr Check(const std::string& name, const std::string& source, const char* type) {
        CPage* page = PageWithCopy(name, ReadText(source), type);
        // Each call replaces the previous validator, so read a returned root before calling Check
        // again.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        return DocRoot(*m_validator);
    }
    static std::unique_ptr<testsupport::CTempFolder> s_media;
    std::unique_ptr<CValidator> m_validator;
};

std::unique_ptr<testsupport::CTempFolder> MediaValidatorTest::s_media;

TEST_F(MediaValidatorTest, PictureSoundAndDuration) {
    struct Case {
        const char* file;
        const char* type;
        const char* width;
        const char* height;
        const char* video;
        const char* audio;
        const char* duration;
    };
    // Durations are in milliseconds, so the 5 second audio.wav gives 5000. Having no picture, it
    // reports 0 for width and height.
    for (const Case& c : {Case{"sine.mov", "video/quicktime", "64", "48", "1", "1", "60000"},
                          Case{"silence.mov", "video/quicktime", "64", "48", "1", "0", "60000"},
                          Case{"audio.wav", "audio/wav", "0", "0", "0", "1", "5000"}}) {
        SCOPED_TRACE(c.file);
        const xmlNodePtr doc = Check(c.file, File(c.file), c.type);
        EXPECT_STREQ(m_validator->GetKindName(), "media");
        EXPECT_EQ(Attr(doc, "width"), c.width);
        EXPECT_EQ(Attr(doc, "height"), c.height);
        EXPECT_EQ(Attr(doc, "has-video"), c.video);
        EXPECT_EQ(Attr(doc, "has-audio"), c.audio);
        EXPECT_EQ(Attr(doc, "duration"), c.duration);
        EXPECT_EQ(Attr(doc, "total-duration"), c.duration);
        EXPECT_EQ(Attr(doc, "loop-count"), "0");
        EXPECT_EQ(Attr(doc, "corrupt"), "0");
    }
    EXPECT_EQ(LogCount("CMediaValidator::ParseMimeType"), 0u);
}

TEST_F(MediaValidatorTest, ATextFileIsNoMedia) {
    const std::string path = m_folder.File("notes.txt");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Check reads it.
    std::ofstream(path) << "These are not the frames you are looking for.\n";
    const xmlNodePtr doc = Check("notes.mp4", path, "video/mp4");
    for (const char* name : {"width", "height", "loop-count", "duration", "corrupt", "has-audio", "has-video",
                             "total-duration"})
        EXPECT_EQ(Attr(doc, name), "0") << name;
    // The failure shows in the log, once, and not in the corrupt attribute, which stays 0 like the
    // others.
    EXPECT_EQ(LogCount("CMediaValidator::ParseMimeType"), 1u);
    EXPECT_EQ(LogCount(" failed"), 1u);
}

TEST_F(MediaValidatorTest, TimeFragmentsNarrowTheTotalDuration) {
    struct Case {
        const char* fragment;
        const char* total;
    };
    // The counter gives each case its own page name, clip1.mov, clip2.mov and so on, so cases
    // don't differ by fragment alone.
    int n = 0;
    // Worked on the 60 second clip: a start of 50 leaves 10 seconds, an end of 90 is cut to 60 and
    // leaves 50, and a start past the end or after its own end leaves 0. A start of -5 counts as
    // 0, while the npt: form and #top leave the whole length.
    for (const Case& c : {Case{"#t=10,20", "10000"}, Case{"#t=50", "10000"}, Case{"#t=70", "0"},
                          Case{"#t=20,10", "0"}, Case{"#t=-5,10", "10000"}, Case{"#t=npt:10", "60000"},
                          Case{"#t=10,90", "50000"}, Case{"#top", "60000"}}) {
        SCOPED_TRACE(c.fragment);
        const xmlNodePtr doc =
            Check("clip" + std::to_string(++n) + ".mov" + c.fragment, File("sine.mov"), "video/quicktime");
        EXPECT_EQ(Attr(doc, "duration"), "60000");
        EXPECT_EQ(Attr(doc, "total-duration"), c.total);
    }
}

TEST_F(MediaValidatorTest, PlaylistsAndConcatenationsOpenNothingTheyName) {
    loopback::CLoopbackServer server;
    server.Serve("/seg.ts", loopback::Reply{});
    const std::string playlist = m_folder.File("list.m3u8");
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:"
                            << server.HttpPort() << "/seg.ts\n#EXT-X-ENDLIST\n";
    const std::string concat = m_folder.File("list.ffconcat");
    // The list also names a local clip, which the server can't notice; opening it would show as
    // video and a duration in the facts below.
    std::ofstream(concat) << "ffconcat version 1.0\nfile '" << File("sine.mov") << "'\nfile 'http://127.0.0.1:"
                          << server.HttpPort() << "/seg.ts'\n";
    for (const std::string& path : {playlist, concat}) {
        SCOPED_TRACE(path);
        MediaProbeFacts facts;
        EXPECT_FALSE(ProbeMediaFile(Utf8ToWide(path), facts));
        EXPECT_FALSE(facts.m_hasVideo);
        EXPECT_EQ(facts.m_duration, 0);
    }
    // The playlist goes through the whole check too, before the requests are counted, so the count
    // covers both routes. Its stated 10 seconds must not turn up as a duration.
    const xmlNodePtr doc = Check("served.m3u8", playlist, "audio/mpegurl");
    EXPECT_EQ(Attr(doc, "duration"), "0");
    EXPECT_EQ(Attr(doc, "has-audio"), "0");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MediaValidatorTest, ALongSilentTrackStopsAtItsBound) {
    const xmlNodePtr doc = Check("silent.flac", File("silent.flac"), "audio/flac");
    EXPECT_EQ(Attr(doc, "has-audio"), "0");
    EXPECT_EQ(Attr(doc, "duration"), "7200000");
    EXPECT_EQ(LogCount("sound check stopped at its bound"), 1u);

    // The bound is 30 minutes of sound: a shorter one ends the same file earlier.
    MediaProbeFacts facts;
    MediaProbeLimits limits;
    limits.m_maxSoundMs = 1000;
    ASSERT_TRUE(ProbeMediaFile(Utf8ToWide(File("silent.flac")), facts, limits));
    // Stopping is no failure, so the probe still returns true. This flag tells silence up to the
    // bound from silence to the end, as m_hasAudio is false for both.
    EXPECT_TRUE(facts.m_soundCheckStopped);
    EXPECT_FALSE(facts.m_hasAudio);

    // A whole silent track under the bound is read to its end without stopping.
    facts = MediaProbeFacts{};
    ASSERT_TRUE(ProbeMediaFile(Utf8ToWide(File("silence.mov")), facts));
    EXPECT_FALSE(facts.m_soundCheckStopped);
    EXPECT_FALSE(facts.m_hasAudio);
}

}  // namespace

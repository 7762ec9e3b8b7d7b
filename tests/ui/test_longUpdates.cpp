/*
 * Updates whose work is much larger than their bytes, end to end: a
 * scripted server sends one update (many whole-screen copies, many
 * whole-screen fills, a Zlib rectangle that inflates to the largest
 * framebuffer, a PNG and a JPEG image of all of it, copies of the whole
 * largest framebuffer right after the size change to it), then a cut
 * text that marks its end in the program's log. One row sends the
 * server's capabilities first, so that the decode scheduler queues the
 * updates and replays them; a colour map after the long update, which
 * must follow it, holds the end mark back until the replay is done.
 * While the program works through it, the harness's pings over the
 * control channel are answered and screenshots come back, both before
 * the end mark: the order shows that the program served them in the
 * middle of the update, however slow the machine. A screenshot taken in
 * the middle shows the screen as some whole rectangles left it, never
 * part of one; the last shows the pixels the rectangles mean.
 *
 * The framebuffers are large; the screens shown in them are small
 * windows onto them, so that screenshots stay cheap.
 */

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "hostileUpdates.h"
#include "posixTestUtil.h"
#include "rfbScript.h"
#include "scriptedServer.h"
#include "soundTestPeers.h"
#include "testImages.h"
#include "testFiles.h"
#include "xvfbServer.h"

/*
 * The work is sized to the build: enough for several answers inside it,
 * and no more, under ThreadSanitizer, which makes every copied byte dear.
 */
#if defined(__SANITIZE_THREAD__)
#define LONG_UPDATES_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LONG_UPDATES_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LONG_UPDATES_TSAN)
#define LONG_UPDATES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONG_UPDATES_SANITIZED 1
#endif
#endif
#if defined(NDEBUG) && !defined(LONG_UPDATES_SANITIZED)
constexpr bool OPTIMISED = true;
#else
constexpr bool OPTIMISED = false;
#endif
#ifdef LONG_UPDATES_TSAN
constexpr bool TSAN = true;
#else
constexpr bool TSAN = false;
#endif

namespace {

using hostile::Bytes;

constexpr uint32 LARGEST_W = 16384, LARGEST_H = 16383;
constexpr int32 ENC_COPYRECT = 1;
constexpr int32 ENC_ZLIB = 6;
constexpr int32 ENC_TOPOLOGY = 0x57535480;
constexpr int START_MS = 300000;   /* the program up and showing its screens */
constexpr int EVENT_MS = 120000;   /* one answer; the whole work under the sanitizers */
const std::string END_MARK = "KVR set host selection: host GUI not available?!";

struct Screen {
   uint32 x, y, w, h;
};

/* A colour 0xRRGGBB of a pixel, as the screenshots show it. */
typedef std::function<uint32(uint32 x, uint32 y)> Picture;


void
PutTightFill(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, uint32 rgb)
{
   hostile::PutRect(b, x, y, w, h, hostile::ENCODING_TIGHTPNG);
   b.insert(b.end(), { 0x80, (uint8)(rgb >> 16), (uint8)(rgb >> 8), (uint8)rgb });
}


void
PutCopy(Bytes &b, uint32 dx, uint32 dy, uint32 w, uint32 h, uint32 sx, uint32 sy)
{
   hostile::PutRect(b, dx, dy, w, h, ENC_COPYRECT);
   hostile::Put16(b, sx);
   hostile::Put16(b, sy);
}


/* A framebuffer of w x h at 32 bits with the screens in it. */
void
PutTopology(Bytes &b, uint32 w, uint32 h, const std::vector<Screen> &screens)
{
   hostile::PutRect(b, 0, 0, w, h, ENC_TOPOLOGY);
   b.insert(b.end(), { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 });
   hostile::Put16(b, (uint32)screens.size());
   for (const Screen &s : screens) {
      for (uint32 v : { s.x, s.y, s.w, s.h, 0u }) {
         hostile::Put32(b, v);
      }
   }
}


/* A stripe's colour: 64 rows each, all different. */
uint32
Stripe(uint32 y)
{
   uint32 s = y / 64;
   return (s * 37 + 11) % 256 << 16 | (s * 91 + 7) % 256 << 8 | (s * 53 + 17) % 256;
}


/* The colour of fill i of the fill case. */
uint32
FillColour(uint32 i)
{
   return (i * 29 + 3) % 256 << 16 | (i * 7) % 256 << 8 | (i / 256 * 61 + 90) % 256;
}


/* The Zlib case's picture: a colour for every 64 rows and every 1024 columns. */
uint32
ZlibColour(uint32 x, uint32 y)
{
   return (y / 64) % 256 << 16 | (x / 1024) << 8 | 0x40;
}


/*
 * A Zlib rectangle of the whole w x h framebuffer with ZlibColour's
 * pixels, deflated row after row.
 */
void
PutZlibScreen(Bytes &b, uint32 w, uint32 h)
{
   z_stream z{};
   deflateInit(&z, 6);
   std::vector<uint32> row(w);
   Bytes out(24 << 20);
   z.next_out = out.data();
   z.avail_out = (uInt)out.size();
   for (uint32 y = 0; y < h; y++) {
      if (y % 64 == 0) {
         for (uint32 x = 0; x < w; x++) {
            row[x] = 0xFF000000u | ZlibColour(x, y);
         }
      }
      z.next_in = (Bytef *)row.data();
      z.avail_in = w * 4;
      deflate(&z, y + 1 == h ? Z_SYNC_FLUSH : Z_NO_FLUSH);
   }
   size_t used = z.total_out;
   deflateEnd(&z);
   out.resize(used);
   hostile::PutRect(b, 0, 0, w, h, ENC_ZLIB);
   hostile::Put32(b, (uint32)out.size());
   b.insert(b.end(), out.begin(), out.end());
}


/* A PNG of the whole w x h framebuffer with ZlibColour's pixels, 8-bit RGB. */
Bytes
PngScreen(uint32 w, uint32 h)
{
   return TestImage_Png(w, h, false, [w](uint32 y, uint8 *row) {
      /* Rows change every 64; the ones between keep the samples as they are. */
      for (uint32 x = 0; x < w && y % 64 == 0; x++) {
         uint32 c = ZlibColour(x, y);
         row[3 * x] = (uint8)(c >> 16);
         row[3 * x + 1] = (uint8)(c >> 8);
         row[3 * x + 2] = (uint8)c;
      }
   });
}


/*
 * The JPEG case's picture: a grey for every 64 rows. Blocks of one grey
 * come back exact from a JPEG of the highest quality.
 */
uint32
JpegGrey(uint32, uint32 y)
{
   return 0x010101u * ((y / 64 * 7 + 20) % 256);
}


/* A grey JPEG of the whole w x h framebuffer with JpegGrey's pixels. */
Bytes
JpegScreen(uint32 w, uint32 h)
{
   return TestImage_Jpeg(w, h, 1, 100, [w](uint32 y, uint8 *row) {
      memset(row, (int)JpegGrey(0, y) & 0xFF, w);
   });
}


/*
 * One row of the table: the update that sets the stage (sent before
 * "go"), the long update, the screens, what a screenshot in the middle
 * may show (a check of one screen's picture; empty: anything), and what
 * the last one must.
 */
struct LongCase {
   std::string name;
   std::vector<Screen> screens;                      /* of the framebuffer at the end */
   std::function<Bytes()> stage;                     /* an update, or none */
   std::function<Bytes()> work;
   std::function<bool(const Screen &, const std::vector<uint32> &)> midway;
   Picture last;
   friend void PrintTo(const LongCase &c, std::ostream *os) { *os << c.name; }
};


/* Whether img (s.w x s.h) equals picture p on screen s. */
bool
Shows(const Screen &s, const std::vector<uint32> &img, const Picture &p)
{
   if (img.size() != (size_t)s.w * s.h) {
      return false;
   }
   for (uint32 j = 0; j < s.h; j++) {
      for (uint32 i = 0; i < s.w; i++) {
         if (img[(size_t)j * s.w + i] != p(s.x + i, s.y + j)) {
            return false;
         }
      }
   }
   return true;
}


Bytes
Update(uint32 count, const Bytes &rects)
{
   Bytes b;
   hostile::PutUpdate(b, count);
   b.insert(b.end(), rects.begin(), rects.end());
   return b;
}


std::vector<LongCase>
LongCases()
{
   std::vector<LongCase> cases;

   /* Copies of the whole 4096 x 2160 screen but a row, each one row down. */
   const uint32 copies = OPTIMISED ? 600 : TSAN ? 50 : 150;
   const std::vector<Screen> tall = { { 0, 0, 64, 1024 } };
   auto shifted = [](uint32 j) {
      return [j](uint32, uint32 y) { return Stripe(y >= j ? y - j : 0); };
   };
   cases.push_back({ "ManyWholeScreenCopies", tall,
                     [=] {
                        Bytes r;
                        PutTopology(r, 4096, 2160, tall);
                        for (uint32 y = 0; y < 2160; y += 64) {
                           PutTightFill(r, 0, y, 4096, std::min(64u, 2160 - y), Stripe(y));
                        }
                        return Update(1 + (2160 + 63) / 64, r);
                     },
                     [=] {
                        Bytes r;
                        for (uint32 i = 0; i < copies; i++) {
                           PutCopy(r, 0, 1, 4096, 2159, 0, 0);
                        }
                        return Update(copies, r);
                     },
                     [=](const Screen &s, const std::vector<uint32> &img) {
                        for (uint32 j = 0; j <= copies; j++) {
                           if (Shows(s, img, shifted(j))) {
                              return true;
                           }
                        }
                        return false;
                     },
                     shifted(copies) });

   /* The same through the decode scheduler, which the server's capabilities start. */
   LongCase scheduled = cases.back();
   scheduled.name = "ManyWholeScreenCopiesThroughTheScheduler";
   scheduled.stage = [stage = scheduled.stage] {
      Bytes b = { 127, 0, 0, 8, 0, 0, 0, 0 };
      Bytes r = stage();
      b.insert(b.end(), r.begin(), r.end());
      return b;
   };
   scheduled.work = [work = scheduled.work] {
      Bytes b = work();
      /* One entry of a colour map, which a true-colour screen ignores. */
      for (uint8 v : { 1, 0, 0, 0, 0, 1, 0x12, 0, 0x34, 0, 0x56, 0 }) {
         b.push_back(v);
      }
      return b;
   };
   cases.push_back(scheduled);

   /* Tight fills of the whole 4096 x 2160 screen, each its own colour. */
   const uint32 fills = OPTIMISED ? 1200 : 300;
   const std::vector<Screen> square = { { 1000, 1000, 128, 128 } };
   cases.push_back({ "ManyWholeScreenFills", square,
                     [=] {
                        Bytes r;
                        PutTopology(r, 4096, 2160, square);
                        PutTightFill(r, 0, 0, 4096, 2160, 0x808080);
                        return Update(2, r);
                     },
                     [=] {
                        Bytes r;
                        for (uint32 i = 0; i < fills; i++) {
                           PutTightFill(r, 0, 0, 4096, 2160, FillColour(i));
                        }
                        return Update(fills, r);
                     },
                     [=](const Screen &s, const std::vector<uint32> &img) {
                        if (Shows(s, img, [](uint32, uint32) { return 0x808080u; })) {
                           return true;
                        }
                        for (uint32 i = 0; i < fills; i++) {
                           if (Shows(s, img, [i](uint32, uint32) { return FillColour(i); })) {
                              return true;
                           }
                        }
                        return false;
                     },
                     [=](uint32, uint32) { return FillColour(fills - 1); } });

   /* One Zlib rectangle inflating to all of the largest framebuffer, black before. */
   const std::vector<Screen> corners = { { 0, 0, 128, 128 },
                                         { LARGEST_W - 1100, LARGEST_H - 200, 128, 128 } };
   cases.push_back({ "ZlibRectangleOfTheLargestFramebuffer", corners,
                     [=] {
                        Bytes r;
                        PutTopology(r, LARGEST_W, LARGEST_H, corners);
                        return Update(1, r);
                     },
                     [] {
                        Bytes r;
                        PutZlibScreen(r, LARGEST_W, LARGEST_H);
                        return Update(1, r);
                     },
                     [](const Screen &s, const std::vector<uint32> &img) {
                        return Shows(s, img, [](uint32, uint32) { return 0u; }) ||
                               Shows(s, img, ZlibColour);
                     },
                     ZlibColour });

   /*
    * A PNG and a JPEG image of all of the largest framebuffer, black
    * before; the PNG of its top quarter under ThreadSanitizer.
    */
   const uint32 pngRows = TSAN ? LARGEST_H / 4 : LARGEST_H;
   auto pngPicture = [=](uint32 x, uint32 y) { return y < pngRows ? ZlibColour(x, y) : 0u; };
   cases.push_back({ "PngImageOfTheLargestFramebuffer", corners, cases.back().stage,
                     [=] {
                        return hostile::TightUpdate(0, 0, LARGEST_W, pngRows,
                                                    hostile::ENCODING_TIGHTPNG,
                                                    hostile::CONTROL_PNG,
                                                    PngScreen(LARGEST_W, pngRows));
                     },
                     [=](const Screen &s, const std::vector<uint32> &img) {
                        return Shows(s, img, [](uint32, uint32) { return 0u; }) ||
                               Shows(s, img, pngPicture);
                     },
                     pngPicture });
   cases.push_back({ "JpegImageOfTheLargestFramebuffer", corners, cases.back().stage,
                     [] {
                        return hostile::TightUpdate(0, 0, LARGEST_W, LARGEST_H,
                                                    hostile::ENCODING_TIGHTPNG, 0x90,
                                                    JpegScreen(LARGEST_W, LARGEST_H));
                     },
                     [](const Screen &s, const std::vector<uint32> &img) {
                        return Shows(s, img, [](uint32, uint32) { return 0u; }) ||
                               Shows(s, img, JpegGrey);
                     },
                     JpegGrey });

   /*
    * The size change to the largest framebuffer, three fills on its fresh
    * pages, and copies of all of it but a row and a column, each one
    * pixel down and right, in the same update: a pixel m = min(copies, x,
    * y) steps down the diagonal shows what the fills put there.
    */
   const uint32 diagonal = OPTIMISED ? 4 : TSAN ? 1 : 2;
   auto filled = [](uint32 x, uint32 y) -> uint32 {
      if (x < 64 && y < 64) {
         return 0xC02040;
      }
      if (x >= 100 && x < 130 && y >= 50 && y < 70) {
         return 0x20C040;
      }
      if (x >= LARGEST_W - 1000 && x < LARGEST_W - 940 && y >= LARGEST_H - 150 &&
          y < LARGEST_H - 110) {
         return 0x4020C0;
      }
      return 0;
   };
   cases.push_back({ "CopiesRightAfterTheChangeToTheLargestSize", corners, {},
                     [=] {
                        Bytes r;
                        PutTopology(r, LARGEST_W, LARGEST_H, corners);
                        PutTightFill(r, 0, 0, 64, 64, 0xC02040);
                        PutTightFill(r, 100, 50, 30, 20, 0x20C040);
                        PutTightFill(r, LARGEST_W - 1000, LARGEST_H - 150, 60, 40, 0x4020C0);
                        for (uint32 i = 0; i < diagonal; i++) {
                           PutCopy(r, 1, 1, LARGEST_W - 1, LARGEST_H - 1, 0, 0);
                        }
                        return Update(4 + diagonal, r);
                     },
                     {},
                     [=](uint32 x, uint32 y) {
                        uint32 m = std::min({ diagonal, x, y });
                        return filled(x - m, y - m);
                     } });
   return cases;
}


class LongUpdateTest : public testing::TestWithParam<LongCase> {
protected:
   void SetUp() override
   {
      if (access("/usr/local/bin/convert", X_OK) != 0 && access("/usr/bin/convert", X_OK) != 0) {
         GTEST_SKIP() << "ImageMagick's convert is not installed";
      }
      ui.SetScreen("1024x768x24");
      ASSERT_TRUE(ui.Start()) << ui.Problem();
      for (const char *sub : { "home", "tmp", "shots" }) {
         mkdir(dir.Path(sub).c_str(), 0700);
      }
   }

   std::string Shots(const std::string &name) { return dir.Path("shots") + "/" + name; }
   std::string Log() { return ReadFile(dir.Path("dorvik.log")); }
   bool Ended() { return Log().find(END_MARK) != std::string::npos; }

   /*
    * The scripted server: a 640 x 480 screen, the stage, then after the
    * file "go" the work and the end mark, kept open until "end". The
    * program is started on it through the harness.
    */
   void Start(const LongCase &c)
   {
      Bytes init = { 0x02, 0x80, 0x01, 0xe0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255,
                     16, 8, 0, 0, 0, 0, 0, 0, 0, 4, 'l', 'o', 'n', 'g' };
      std::vector<std::string> steps = RfbScriptNoneHandshake(init);
      steps.push_back("[\"tee\", \"" + dir.Path("client.bytes") + "\"]");
      if (c.stage) {
         steps.push_back("[\"send\", \"" + RfbScriptHex(c.stage()) + "\"]");
      }
      steps.push_back("[\"waitfile\", \"" + dir.Path("go") + "\"]");
      Bytes work = c.work();
      const std::string mark = "long update done";
      work.insert(work.end(), { 3, 0, 0, 0 });
      hostile::Put32(work, (uint32)mark.size());
      work.insert(work.end(), mark.begin(), mark.end());
      steps.push_back("[\"send\", \"" + RfbScriptHex(work) + "\"]");
      steps.push_back("[\"waitfile\", \"" + dir.Path("end") + "\"]");
      int port = StartScriptedServer(server, dir, steps, EVENT_MS);
      ASSERT_GT(port, 0) << ReadFile(dir.Path("server.out"));
      ASSERT_TRUE(harness.Start(
         { "/usr/bin/python3", UI_HARNESS, "--timeout", "800", "--dorvik", DORVIK_PROGRAM,
           "--handover", "fd", "--server", "127.0.0.1:" + std::to_string(port), "--control",
           "--close-database-after-control", "--screenshot-dir", dir.Path("shots"), "--log",
           dir.Path("dorvik.log"), "--", "-s", "coreDumpOnPanic=FALSE", "--no-ssl", "-s",
           "RemoteDisplay.noCursor=TRUE", "-s", "RemoteDisplay.allowXCursor=FALSE" },
         dir.Path("harness.out"),
         { "HOME=" + dir.Path("home"), "TMPDIR=" + dir.Path("tmp"), "DISPLAY=" + ui.Display() }));
   }

   /* Ping n's answer came: false when none came within the wait. */
   bool Ping(int n)
   {
      std::string pong = Shots("pong." + std::to_string(n));
      WriteFile(Shots("ping." + std::to_string(n)), "");
      return WaitFor([&] { return PathExists(pong) || !harness.Alive(); }, EVENT_MS) &&
             PathExists(pong);
   }

   /* Screenshot n, one image per screen as "index x y w h" with its pixels; false when none came. */
   bool Screenshot(int n, std::vector<std::pair<Screen, std::vector<uint32>>> *images)
   {
      std::string done = Shots("done." + std::to_string(n));
      WriteFile(Shots("request." + std::to_string(n)), "0");
      if (!WaitFor([&] { return PathExists(done) || !harness.Alive(); }, EVENT_MS) ||
          !PathExists(done)) {
         return false;
      }
      images->clear();
      std::istringstream records(ReadFile(Shots("shot." + std::to_string(n) + ".txt")));
      int index, x, y, present, size;
      uint32 w, h;
      for (int i = 0; records >> index >> x >> y >> w >> h >> present >> size; i++) {
         std::string png = Shots("shot." + std::to_string(n) + "." + std::to_string(i) + ".png");
         std::string raw = png + ".rgb";
         RunShell("convert " + png + " -depth 8 rgb:" + raw);
         std::string bytes = ReadFile(raw);
         std::vector<uint32> pixels(bytes.size() / 3);
         for (size_t p = 0; p < pixels.size(); p++) {
            pixels[p] = (uint8)bytes[3 * p] << 16 | (uint8)bytes[3 * p + 1] << 8 |
                        (uint8)bytes[3 * p + 2];
         }
         images->push_back({ { (uint32)x, (uint32)y, w, h }, pixels });
      }
      return true;
   }

   /* Whether a screenshot shows the case's screens, each with check. */
   template <typename Check>
   bool ShowsScreens(const LongCase &c, const std::vector<std::pair<Screen, std::vector<uint32>>> &shot,
                     Check check)
   {
      if (shot.size() != c.screens.size()) {
         return false;
      }
      for (size_t i = 0; i < shot.size(); i++) {
         const Screen &want = c.screens[i], &got = shot[i].first;
         /* The guest desktop puts its first screen at its origin: sizes are compared. */
         if (got.w != want.w || got.h != want.h || !check(want, shot[i].second)) {
            return false;
         }
      }
      return true;
   }

   /* A screenshot's screens and their first pixels, for a failure's message. */
   static std::string Describe(const std::vector<std::pair<Screen, std::vector<uint32>>> &shot)
   {
      std::ostringstream o;
      o << std::hex;
      for (const auto &[s, img] : shot) {
         o << std::dec << s.x << "," << s.y << " " << s.w << "x" << s.h << std::hex << ":";
         for (size_t i = 0; i < img.size() && i < 4; i++) {
            o << " " << img[i];
         }
         o << "\n";
      }
      return o.str();
   }

   XvfbServer ui;
   TempDir dir{"long-updates"};
   TestChild server;
   TestChild harness;
};


TEST_P(LongUpdateTest, ServedWhileTheUpdateIsDrawn)
{
   const LongCase &c = GetParam();
   Start(c);
   int shots = 0;
   int pings = 0;
   std::vector<std::pair<Screen, std::vector<uint32>>> shot;

   /* The stage shown: the screens in place (the framebuffer's first paint). */
   if (c.stage) {
      ASSERT_TRUE(WaitFor([&] {
         return (Screenshot(++shots, &shot) &&
                 ShowsScreens(c, shot, [&](const Screen &s, const std::vector<uint32> &img) {
                    return c.midway(s, img);
                 })) ||
                !harness.Alive();
      }, START_MS)) << Describe(shot) << ReadFile(dir.Path("harness.out"));
   } else {
      ASSERT_TRUE(WaitFor([&] { return Ping(++pings) || !harness.Alive(); }, START_MS));
   }
   ASSERT_TRUE(harness.Alive()) << ReadFile(dir.Path("harness.out"));

   /*
    * Pings and screenshots in turn from "go" until the end mark: those
    * answered while the mark is not yet in the log were served inside
    * the update.
    */
   WriteFile(dir.Path("go"), "");
   int pongsInside = 0, shotsInside = 0;
   while (!Ended() && harness.Alive()) {
      ASSERT_TRUE(Ping(++pings)) << "ping " << pings << " unanswered\n"
                                 << ReadFile(dir.Path("harness.out"));
      pongsInside += !Ended();
      ASSERT_TRUE(Screenshot(++shots, &shot)) << ReadFile(dir.Path("harness.out"));
      if (Ended()) {
         break;
      }
      shotsInside++;
      /* A screenshot shows whole rectangles, or the screens not yet laid out. */
      if (c.midway && shot.size() == c.screens.size()) {
         EXPECT_TRUE(ShowsScreens(c, shot, c.midway)) << "screenshot " << shots << "\n"
                                                       << Describe(shot);
      }
   }
   ASSERT_TRUE(WaitFor([&] { return Ended(); }, EVENT_MS)) << ReadFile(dir.Path("harness.out"));
   RecordProperty("pongsInside", pongsInside);
   RecordProperty("shotsInside", shotsInside);
   EXPECT_GE(pongsInside, 2) << "pings answered inside the update";
   EXPECT_GE(shotsInside, 1) << "screenshots answered inside the update";

   /* The last picture, once the screens have followed. */
   bool last = false;
   WaitFor([&] {
      last = Screenshot(++shots, &shot) &&
             ShowsScreens(c, shot, [&](const Screen &s, const std::vector<uint32> &img) {
                return Shows(s, img, c.last);
             });
      return last || !harness.Alive();
   }, EVENT_MS);
   EXPECT_TRUE(last) << "the screens do not show what the update drew\n" << Describe(shot);

   WriteFile(dir.Path("end"), "");
   WriteFile(Shots("stop"), "");
   EXPECT_TRUE(WaitFor([&] { return !harness.Alive(); }, EVENT_MS));
   std::string out = ReadFile(dir.Path("harness.out"));
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   EXPECT_EQ(Log().find("protocol error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Updates, LongUpdateTest, testing::ValuesIn(LongCases()),
                         [](const testing::TestParamInfo<LongCase> &i) { return i.param.name; });

}  // namespace

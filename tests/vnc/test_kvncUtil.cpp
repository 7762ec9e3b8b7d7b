/*
 * Status texts, the encoding table and its rules, message names, and the
 * pixel format's validation, conversion and log lines.
 */

#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

#include "kvncUtil.h"
#include "logCapture.h"

TEST(KVNCStatus, Texts)
{
   // Indexed by the status value itself, so the order matters: success is 1, not 0. The first and
   // last entries lie just outside the seven known values and must both give the fallback text.
   const char *const texts[] = {
      "Unknown error",
      "Success",
      "Out of memory",
      "The supplied buffer is not large enough for this operation",
      "Recoverable error, will retry",
      "Internal error",
      "Unable to allocate room in cache for update",
      "Cursor failed to encode with available formats",
      "Unknown error",
   };
   // The bound is written by hand and must follow the length of texts when a status is added.
   for (uint32 status = 0; status < 9; status++) {
      EXPECT_STREQ(KVNCStatus_Text(status), texts[status]) << status;
   }
   // As a signed number this is -1, which would slip under a signed upper bound check and index
   // before the table.
   EXPECT_STREQ(KVNCStatus_Text(0xFFFFFFFF), "Unknown error");
}


TEST(KVNCEncoding, TableRows)
{
   // The number is signed because registered encodings run below zero, while the 0x5753.... block
   // stays positive in 32 bits.
   struct Row {
      uint32 row;
      int32 number;
      const char *name;
   };
   // The samples pin the places where the numbering changes course. Rows 30 to 39 count up from
   // -32, so row 35 is -32 + 5 = -27 and row 39 is -23; row 40 then goes on from row 29,
   // 0x57535480, with 0x57535481.
   const Row rows[] = {
      {0, 0, "RawRect"},
      {4, -260, "TightPNGRect"},
      {9, 0x57535400, "ROPFillRect"},
      {16, 0x5753547F, "UpdateCache"},
      {29, 0x57535480, "TopologyChange"},
      {30, -32, "TightQuality-0"},
      {35, -27, "TightQuality-5"},
      {39, -23, "TightQuality-9"},
      {40, 0x57535481, "H264Multimon"},
   };
   // Each sample is looked up in both directions: from row to number and name, then from number
   // back to row and name.
   for (const Row &r : rows) {
      int32 number = 0;
      const char *name = NULL;
      ASSERT_TRUE(KVNCUtil_EncodingAt(r.row, &number, &name)) << r.row;
      EXPECT_EQ(number, r.number) << r.row;
      EXPECT_STREQ(name, r.name) << r.row;
      EXPECT_EQ(KVNCUtil_EncodingRow(r.number), r.row) << r.row;
      EXPECT_STREQ(KVNCUtil_EncodingName(r.number), r.name) << r.row;
   }

   /* Every row's number is distinct and finds its own row. */
   for (uint32 row = 0; row < KVNC_ENCODING_ROWS; row++) {
      // These may stay uninitialised: a refused row ends the test at the assertion before either
      // is read.
      int32 number;
      const char *name;
      ASSERT_TRUE(KVNCUtil_EncodingAt(row, &number, &name));
      // A lookup gives one row for a number, so if two rows shared a number at least one of them
      // would fail here. That proves the numbers distinct without comparing pairs.
      EXPECT_EQ(KVNCUtil_EncodingRow(number), row) << name;
   }
   // The first row past the end must be refused without writing to the outputs; 77 is an arbitrary
   // mark that shows a stray write.
   int32 untouched = 77;
   const char *none = NULL;
   EXPECT_FALSE(KVNCUtil_EncodingAt(KVNC_ENCODING_ROWS, &untouched, &none));
   EXPECT_EQ(untouched, 77);
   EXPECT_EQ(none, nullptr);
}


TEST(KVNCEncoding, NamesOutsideTheTable)
{
   // 41 is one past row 40, the highest row sampled in TableRows, yet the number still has a name.
   EXPECT_EQ(KVNCUtil_EncodingRow(-314), 41u);
   EXPECT_STREQ(KVNCUtil_EncodingName(-314), "CursorWithAlpha");
   EXPECT_STREQ(KVNCUtil_EncodingName(16), "ZRLERect");
   EXPECT_STREQ(KVNCUtil_EncodingName(0x57535415), "TightPNGBase64Rect");
   EXPECT_STREQ(KVNCUtil_EncodingName(-307), "DesktopName");
   EXPECT_STREQ(KVNCUtil_EncodingName(3), "[UNKNOWN]");
   // The direct neighbour of ROPFillRect, 0x57535400, gets no name just for lying in the same
   // block.
   EXPECT_STREQ(KVNCUtil_EncodingName(0x57535401), "[UNKNOWN]");
}


TEST(KVNCEncoding, Rules)
{
   // The three answers are separate: 0x57535413 is both pixel and product, 0x57535419 is pixel
   // only, and 0x57535467 is product but not cursor.
   struct Case {
      int32 number;
      bool pixel;
      bool product;
      bool productCursor;
   };
   // Many cases sit on either side of a change, such as 0x57535463 and 0x57535464. The product
   // answer does not follow from the number's prefix or from having a table row: UpdateCache,
   // 0x5753547F, and H264Multimon, 0x57535481, are in the table but are not product encodings.
   const Case cases[] = {
      {0, true, false, false},
      {1, false, false, false},
      {2, true, false, false},
      {3, false, false, false},
      {17, true, false, false},
      {-260, false, false, false},
      {0x57535400, false, true, false},
      {0x57535401, false, false, false},
      {0x57535413, true, true, false},
      {0x57535415, false, true, false},
      {0x57535416, false, false, false},
      {0x57535417, false, false, false},
      {0x57535418, true, true, false},
      {0x57535419, true, false, false},
      {0x57535463, false, false, false},
      {0x57535464, false, true, true},
      {0x57535466, false, true, true},
      {0x57535467, false, true, false},
      {0x57535469, false, true, false},
      {0x5753546A, false, false, false},
      {0x57535472, false, true, false},
      {0x5753547A, false, true, false},
      {0x5753547B, false, false, false},
      {0x5753547C, false, true, false},
      {0x5753547F, false, false, false},
      {0x57535480, false, true, false},
      {0x57535481, false, false, false},
      {0x57535482, false, true, false},
   };
   for (const Case &c : cases) {
      // The casts let any nonzero answer count as true.
      EXPECT_EQ((bool)KVNCUtil_IsPixelEncoding(c.number), c.pixel) << std::hex << c.number;
      EXPECT_EQ((bool)KVNCUtil_IsProductEncoding(c.number), c.product) << std::hex << c.number;
      EXPECT_EQ((bool)KVNCUtil_IsProductCursorEncoding(c.number), c.productCursor)
         << std::hex << c.number;
   }
}


TEST(KVNCMessage, Names)
{
   // Client and server messages are named separately, so 127 has a different name in each
   // direction.
   EXPECT_STREQ(KVNCUtil_ClientMessageName(0), "SetPixelFormat");
   EXPECT_STREQ(KVNCUtil_ClientMessageName(6), "ClientCutText");
   EXPECT_STREQ(KVNCUtil_ClientMessageName(7), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ClientMessageName(127), "TSWCliMessage");
   EXPECT_STREQ(KVNCUtil_ServerMessageName(3), "ServerCutText");
   EXPECT_STREQ(KVNCUtil_ServerMessageName(4), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ServerMessageName(127), "TSWSrvMessage");

   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(0), "TSWKeyEventID");
   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(8), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(17), "VNCTSWUnifiedCapsFromClientID");
   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(18), "[UNKNOWN]");
   // 0x111 is 273 but gets the name of 0x11, which is 17: bits above the low byte do not count.
   // The server's 0x103 is named in the same way.
   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(0x111), "VNCTSWUnifiedCapsFromClientID");
   EXPECT_STREQ(KVNCUtil_ServerSubtypeName(0x103), "TSWAudioDataID");
   // Known server subtypes are not contiguous: 2 and 6 have no name although 10 does.
   EXPECT_STREQ(KVNCUtil_ServerSubtypeName(2), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ServerSubtypeName(6), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ServerSubtypeName(10), "TSWUnifiedCapsFromServerID");
   EXPECT_STREQ(KVNCUtil_ServerSubtypeName(200), "[UNKNOWN]");
   EXPECT_STREQ(KVNCUtil_ClientSubtypeName(200), "[UNKNOWN]");
}


// Builds a format as it travels in the RFB message. The maxima go in network byte order, so
// callers write plain values such as 255; the one-byte fields need no swap.
static KVNCPixelFormat
Format(uint8 bpp, uint8 depth, uint8 bigEndian, uint8 trueColor, uint16 redMax,
       uint16 greenMax, uint16 blueMax, uint8 redShift, uint8 greenShift, uint8 blueShift)
{
   KVNCPixelFormat pf = {};
   pf.bitsPerPixel = bpp;
   pf.depth = depth;
   pf.bigEndian = bigEndian;
   pf.trueColor = trueColor;
   pf.redMax = htons(redMax);
   pf.greenMax = htons(greenMax);
   pf.blueMax = htons(blueMax);
   pf.redShift = redShift;
   pf.greenShift = greenShift;
   pf.blueShift = blueShift;
   return pf;
}


TEST(KVNCPixelFormat, Supported)
{
   struct Case {
      KVNCPixelFormat pf;
      bool supported;
   };
   // Depth 8 true colour needs red in the lowest bits (shifts 0, 3, 6), while depth 6 needs it in
   // the highest (4, 2, 0). A palette passes only at 8 bits and depth 8. Wider pixels than the
   // depth pass only for depth 24 in 32 bits; depth 16 in 32 is refused. Big-endian passes here
   // but is refused by the conversion in ToMode.
   const Case cases[] = {
      {Format(8, 8, 0, 1, 7, 7, 3, 0, 3, 6), true},
      {Format(8, 8, 0, 1, 7, 7, 3, 5, 2, 0), false},
      {Format(8, 6, 0, 1, 3, 3, 3, 4, 2, 0), true},
      {Format(8, 6, 0, 1, 3, 3, 3, 0, 3, 6), false},
      {Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0), true},
      {Format(8, 6, 0, 0, 0, 0, 0, 0, 0, 0), false},
      {Format(8, 3, 0, 1, 1, 1, 1, 2, 5, 7), false},
      {Format(16, 8, 0, 1, 7, 7, 3, 0, 3, 6), false},
      {Format(16, 15, 0, 1, 31, 31, 31, 10, 5, 0), true},
      {Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0), true},
      {Format(16, 16, 0, 0, 0, 0, 0, 0, 0, 0), false},
      {Format(32, 16, 0, 1, 31, 63, 31, 11, 5, 0), false},
      {Format(24, 24, 0, 1, 255, 255, 255, 16, 8, 0), true},
      {Format(32, 24, 0, 1, 255, 255, 255, 16, 8, 0), true},
      {Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0), true},
      {Format(32, 24, 0, 0, 0, 0, 0, 0, 0, 0), false},
      {Format(16, 24, 0, 1, 255, 255, 255, 16, 8, 0), false},
      {Format(32, 32, 0, 1, 255, 255, 255, 16, 8, 0), true},
      {Format(24, 32, 0, 1, 255, 255, 255, 16, 8, 0), false},
      {Format(32, 12, 0, 1, 15, 15, 15, 8, 4, 0), false},
   };
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      EXPECT_EQ((bool)KVNCUtil_PixelFormatSupported(&cases[i].pf), cases[i].supported)
         << "case " << i;
   }
}


TEST(KVNCPixelFormat, ToMode)
{
   KVNCMode mode = {};
   KVNCPixelFormat rgb = Format(32, 24, 0, 1, 255, 255, 255, 16, 8, 0);
   ASSERT_TRUE(KVNCUtil_PixelFormatToMode(&rgb, &mode));
   EXPECT_EQ(mode.bitsPerPixel, 32u);
   EXPECT_EQ(mode.depth, 24u);
   EXPECT_EQ(mode.colorKind, KVNC_COLOR_TRUECOLOR);
   EXPECT_EQ(mode.redMask, 0xFF0000u);
   EXPECT_EQ(mode.greenMask, 0xFF00u);
   EXPECT_EQ(mode.blueMask, 0xFFu);

   KVNCPixelFormat rgb565 = Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0);
   ASSERT_TRUE(KVNCUtil_PixelFormatToMode(&rgb565, &mode));
   // A mask is the maximum, back in host order, moved up by its shift: 31 << 11 is 0xF800 and 63
   // << 5 is 0x07E0.
   EXPECT_EQ(mode.redMask, 0xF800u);
   EXPECT_EQ(mode.greenMask, 0x07E0u);
   EXPECT_EQ(mode.blueMask, 0x001Fu);

   KVNCPixelFormat palette = Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_TRUE(KVNCUtil_PixelFormatToMode(&palette, &mode));
   EXPECT_EQ(mode.colorKind, KVNC_COLOR_PALETTE);
   EXPECT_EQ(mode.bitsPerPixel, 8u);
   EXPECT_EQ(mode.depth, 8u);
   // The format's maxima are all 0, yet a palette mode gets 255 in each mask. The record still
   // held the 565 masks, so these values must really have been written.
   EXPECT_EQ(mode.redMask, 255u);
   EXPECT_EQ(mode.greenMask, 255u);
   EXPECT_EQ(mode.blueMask, 255u);

   /* Refused, and the record stays as it was. */
   const KVNCPixelFormat refused[] = {
      Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0),       /* big-endian */
      Format(16, 16, 0, 0, 0, 0, 0, 0, 0, 0),              /* palette, depth 16 */
      Format(32, 32, 0, 1, 255, 255, 255, 32, 8, 0),       /* shift of 32 */
      Format(32, 32, 0, 1, 255, 255, 255, 0, 200, 0),      /* shift far past 32 */
      Format(32, 32, 0, 1, 255, 255, 0xFFFF, 16, 8, 17),   /* mask past 32 bits */
   };
   // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts must be caught
   // before the mask is built. In the last case 0xFFFF at shift 17 would cover bits 17 to 32, one
   // bit too many.
   for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++) {
      KVNCMode before = {};
      // Nonzero marks, so that a record cleared or partly filled before the refusal differs from
      // its copy.
      before.redMask = 0x1234;
      before.depth = 99;
      KVNCMode after = before;
      EXPECT_FALSE(KVNCUtil_PixelFormatToMode(&refused[i], &after)) << "case " << i;
      EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "case " << i;
   }

   /* A mask that ends exactly at bit 31 still fits. */
   KVNCPixelFormat top = Format(32, 32, 0, 1, 0xFFFF, 255, 255, 16, 8, 0);
   // 16 bits at shift 16 cover bits 16 to 31, the counterpart of the refused shift of 17.
   ASSERT_TRUE(KVNCUtil_PixelFormatToMode(&top, &mode));
   EXPECT_EQ(mode.redMask, 0xFFFF0000u);
}


TEST(KVNCPixelFormat, LogLines)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   KVNCUtil_LogPixelFormat(NULL);
   // 1023 has different high and low bytes, so a maximum logged without the swap back to host
   // order would show on a little-endian machine as 65283.
   KVNCPixelFormat pf = Format(32, 24, 0, 1, 255, 1023, 255, 16, 8, 0);
   KVNCUtil_LogPixelFormat(&pf);

   std::vector<std::string> lines = capture.Lines();
   // One line for the null format and three for the real one. This has to be an assertion, because
   // the lines are indexed below.
   ASSERT_EQ(lines.size(), 4u);
   // Drops whatever the logger puts before the message. If the tag is missing, substr throws and
   // the test fails.
   auto text = [](const std::string &line) { return line.substr(line.find("KVNCUtil")); };
   EXPECT_EQ(text(lines[0]), "KVNCUtil: pixelFormat=(null)\n");
   EXPECT_EQ(text(lines[1]),
             "KVNCUtil: pixelFormat: bpp=32, depth=24, bigEndian=0, trueColor=1\n");
   EXPECT_EQ(text(lines[2]), "KVNCUtil: pixelFormat: redMax=255, greenMax=1023, blueMax=255\n");
   EXPECT_EQ(text(lines[3]),
             "KVNCUtil: pixelFormat: redShift=16, greenShift=8, blueShift=0\n");
}


TEST(KVNCUtil, FileName)
{
   EXPECT_STREQ(KVNCUtil_FileName("kvr/role/vnc/client/kvncDecode.cpp"), "kvncDecode.cpp");
   EXPECT_STREQ(KVNCUtil_FileName("C:\\src\\decode.c"), "decode.c");
   // The last separator of either kind counts; looking for slashes alone would leave b\c.
   EXPECT_STREQ(KVNCUtil_FileName("a/b\\c"), "c");
   EXPECT_STREQ(KVNCUtil_FileName("plain"), "plain");
   // A trailing separator gives an empty name, not the directory's.
   EXPECT_STREQ(KVNCUtil_FileName("dir/"), "");
}

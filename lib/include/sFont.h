/*
 * sFont.h --
 *
 *    A built-in 8x8 bitmap font for the characters 32 to 127, drawn into
 *    SDrawImages through SDraw_Put. Set pixels are drawn in the colour,
 *    clear ones are left alone; every byte outside 32 to 127 is drawn as
 *    the framed box of character 127.
 */

#ifndef SFONT_H
#define SFONT_H

#include "sDraw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SFONT_GLYPH_SIZE    8u   /* pixels across and down */
#define SFONT_MAX_STRING    1024u /* longest text, terminator included */
#define SFONT_GLYPH_COUNT   96u   /* characters 32 to 127 */

/*
 * One glyph: its cell in an atlas of 11 columns (which drawing does not
 * read), then its rows from top to bottom, bit 7 the leftmost pixel.
 */
typedef struct SFontGlyph {
   uint32 atlasRow;    /* index / 11 */
   uint32 atlasColumn; /* index % 11 */
   uint8 rows[SFONT_GLYPH_SIZE];
} SFontGlyph;

/* The glyphs of characters 32 to 127; 127 is the framed box. */
extern const SFontGlyph g_sFontGlyphs[SFONT_GLYPH_COUNT];

/* The glyph of ch with its top-left corner at (x, y, z). */
void SFont_DrawChar(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
                    const float colour[4], uint8 ch);
/*
 * The characters of text side by side from (x, y, z), up to the
 * terminating NUL, which lies within SFONT_MAX_STRING bytes.
 */
void SFont_DrawString(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
                      const float colour[4], const char *text);
/* Fills the 8 x 8 cells behind count characters at (x, y), depth 0. */
void SFont_FillTextBox(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
                       const float colour[4], uint32 count);

#ifdef __cplusplus
}
#endif

#endif /* SFONT_H */

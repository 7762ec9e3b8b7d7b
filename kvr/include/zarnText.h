/*
 * zarnText.h --
 *
 *    The text parser of the intermediate form: it reads the writer's text
 *    form (zarnDump.h) of the common statements back into a program,
 *    through the program builder, so that the result obeys the builder's
 *    merges and limits. Hand-written programs become fixtures this way;
 *    nothing in the display process parses text.
 *
 *    The first statement that cannot be parsed logs its error and error
 *    1892 ("ZARN text parser error #%d at %d", the offset of the cursor)
 *    and ends the parse; what was built before it is returned.
 */

#ifndef ZARN_TEXT_H
#define ZARN_TEXT_H

#include "zarnDump.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_TEXT_MAX_SIG_ENTRIES 128u

/*
 * The program's words, which the caller frees with ZarnEmit_FreeProgram;
 * NULL when the text does not start with a program type. inputs and
 * outputs go to ZarnEmit_Finish and may be NULL. With a signature whose
 * three entry arrays each hold ZARN_TEXT_MAX_SIG_ENTRIES, the SIG
 * statements are copied there with their counts.
 */
uint32 *ZarnText_Parse(const char *text, ZarnSemanticRecord *inputs, ZarnOutputList *outputs,
                       ZarnSignature *signature);
uint32 *ZarnText_ParseProgram(const char *text, ZarnSemanticRecord *inputs,
                              ZarnOutputList *outputs);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_TEXT_H */

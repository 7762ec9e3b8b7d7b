/*
 * zarnText.cpp --
 *
 *    The text parser: a recursive-descent reader of the writer's text
 *    form that turns every statement into calls of the program builder.
 *    Floating-point values are read in the C locale, so that the
 *    process's locale never changes what a text means.
 *
 *    Statements the writer prints but the parser does not take (the
 *    declarations of the remaining register files, typed views, FS_KIND,
 *    double immediates) and operation names outside the opcode table end
 *    the parse with error 1893.
 */

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvrMemMgr.h"
#include "log.h"
#include "zarnText.h"

namespace {

// The numbers are printed as they stand in the log, so renumbering an entry changes the messages.
enum Error : int {
   ERR_IDENTIFIER_START = 249,
   ERR_IDENTIFIER_LENGTH = 258,
   ERR_WORD_START = 302,
   ERR_WORD_LENGTH = 311,
   ERR_NUMBER = 352,
   ERR_KEYWORD = 413,
   ERR_CHARACTER = 456,
   ERR_RANGE = 497,
   ERR_FLOAT = 555,
   ERR_MASK = 609,
   ERR_SWIZZLE_LETTER = 655,
   ERR_SWIZZLE_LENGTH = 659,
   ERR_SECOND_BRACKET = 978,
   ERR_EMPTY_OPERATION = 1632,
   ERR_SIGNATURE_FULL = 1814,
   ERR_STATEMENT = 1892,
   ERR_UNSUPPORTED = 1893,
};

// Longest identifier or word in characters; 255 still passes and 256 fails.
constexpr size_t kMaxToken = 255;
/* The most registers past its first one a declared range spans. */
constexpr uint32 kMaxRange = 0xFFFF;

// Entries below count are filled; Signature() refuses a new one once the array is full, so count
// can be used as a copy length in Run().
struct SigTable {
   ZarnSignatureEntry entries[ZARN_TEXT_MAX_SIG_ENTRIES];
   uint32 count = 0;
};


// One object parses one text. The cursor only moves forward, apart from one step back in
// Instruction(). The object owns the locale and the immediate array and frees both in its
// destructor, so it must not be copied.
class Parser {
public:
   explicit Parser(const char *text) : start_(text), cursor_(text)
   {
      // A failed newlocale leaves 0 here, which Float() and the destructor test for; Float() then
      // falls back to plain strtod.
      cLocale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
   }

   ~Parser()
   {
      if (cLocale_ != static_cast<locale_t>(0)) {
         freelocale(cLocale_);
      }
      KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, icb_);
   }

   uint32 *Run(ZarnSemanticRecord *inputs, ZarnOutputList *outputs, ZarnSignature *signature);

private:
   /* Lexing. */
   void Skip()
   {
      // These four characters are the only separators, so a line end means no more than a space
      // and statements need no terminator.
      while (*cursor_ == ' ' || *cursor_ == '\t' || *cursor_ == '\r' || *cursor_ == '\n') {
         cursor_++;
      }
   }

   // Only the first error is logged, with its offset from the start of the text. It returns false
   // so that callers can write "return Fail(...)" or chain it after ||.
   bool Fail(int error)
   {
      if (!failed_) {
         failed_ = true;
         Log_Warning("ZARN text parser error #%d at %d\n", error, int(cursor_ - start_));
      }
      return false;
   }

   // Moves the cursor past white space even when the character does not match. Callers that look
   // at cursor_[1] after a successful Peek depend on this: cursor_[0] is then the character asked
   // for, so cursor_[1] is at worst the terminating zero.
   bool Peek(char c)
   {
      Skip();
      return *cursor_ == c;
   }

   bool Accept(char c)
   {
      if (!Peek(c)) {
         return false;
      }
      cursor_++;
      return true;
   }

   bool Expect(char c) { return Accept(c) || Fail(ERR_CHARACTER); }

   // The cast matters because the ctype functions are undefined for negative values, which a plain
   // char above 127 can be.
   static bool IdentStart(char c) { return isalpha(uchar(c)) || c == '_'; }
   static bool WordChar(char c) { return isalnum(uchar(c)) || c == '_'; }
   using uchar = unsigned char;

   /* Decimal digits without an error when there are none. */
   bool Digits(uint32 &out)
   {
      // Does not skip white space, so callers call Skip() first. A number too large for 32 bits
      // still reports ERR_NUMBER through Unsigned().
      if (!isdigit(uchar(*cursor_))) {
         return false;
      }
      return Unsigned(out);
   }

   void StatementFailed();
   bool Identifier(std::string &out);
   bool Word(std::string &out);
   bool Unsigned(uint32 &out);
   bool Signed(int32 &out);
   bool Float(float &out);
   bool Keyword(ZarnNameKind kind, uint32 &out);
   bool Mask(uint32 &mask);

   /* Operands. */
   bool Index(bool &relative, int32 &base, uint8 &relRegister, uint8 &relFlags,
              uint32 &relIndex, uint32 &relOuter);
   bool Register(ZarnOperand &op);
   bool Destination(ZarnOperand &op);
   bool Source(ZarnOperand &op);

   /* Statements. */
   bool Statement();
   bool Instruction();
   bool Dcl();
   bool DeclareFile(uint32 file, uint32 first, uint32 last, uint32 extra, uint32 mask);
   bool Attributes();
   bool Imm();
   bool Property();
   bool Signature();

   const char *start_;
   const char *cursor_;
   bool failed_ = false;
   locale_t cLocale_;
   // Null until Run() has read the program type; the statement methods may use it because they run
   // after that.
   ZarnEmitter *builder_ = nullptr;
   uint32 type_ = 0;
   SigTable sig_[3];          /* IN, PC, OUT */
   // Words of the last immediate array read. Imm() hands this pointer to the builder, so it has to
   // stay allocated until Run() has finished the program; the destructor frees it.
   uint32 *icb_ = nullptr;
   /*
    * The builder's operand for each IMM statement in text order: IMM[n]
    * names the n-th statement, which the builder may have packed into a
    * shared entry whose lanes its swizzle selects.
    */
   std::vector<ZarnOperand> imms_;

   /* The attributes of the current DCL. */
   struct Attrs {
      // These defaults stand for whatever a DCL leaves out; Attributes() restores them before each
      // declaration.
      uint32 semantic = ZARN_SEMANTIC_PATCH_CONSTANT;
      uint32 semanticIndex = 0;
      uint32 interpolation = ZARN_INTERP_LINEAR;
      uint32 dimension = ZARN_DIM_UNKNOWN;
      uint32 returnTypes[4] = { ZARN_RETURN_FLOAT, ZARN_RETURN_FLOAT, ZARN_RETURN_FLOAT,
                                ZARN_RETURN_FLOAT };
      uint32 samples = 0;
      uint32 stride = 0;
      bool raw = false;
      bool structured = false;
      bool glc = false;
      bool opc = false;
      bool comparison = false;
   } attrs_;
};


bool
Parser::Identifier(std::string &out)
{
   Skip();
   if (!IdentStart(*cursor_)) {
      return Fail(ERR_IDENTIFIER_START);
   }
   const char *begin = cursor_;
   while (WordChar(*cursor_)) {
      cursor_++;
   }
   // The whole token is consumed before the length test, so the logged offset lies behind it.
   if (size_t(cursor_ - begin) > kMaxToken) {
      return Fail(ERR_IDENTIFIER_LENGTH);
   }
   out.assign(begin, cursor_);
   return true;
}


// Unlike Identifier(), this also takes tokens that begin with a digit, which keyword names and the
// numeric attributes of a DCL need.
bool
Parser::Word(std::string &out)
{
   Skip();
   if (!WordChar(*cursor_)) {
      return Fail(ERR_WORD_START);
   }
   const char *begin = cursor_;
   while (WordChar(*cursor_)) {
      cursor_++;
   }
   if (size_t(cursor_ - begin) > kMaxToken) {
      return Fail(ERR_WORD_LENGTH);
   }
   out.assign(begin, cursor_);
   return true;
}


/* Decimal digits, modulo 2^32. */
bool
Parser::Unsigned(uint32 &out)
{
   Skip();
   if (!isdigit(uchar(*cursor_))) {
      return Fail(ERR_NUMBER);
   }
   uint64 value = 0;
   while (isdigit(uchar(*cursor_))) {
      value = value * 10 + uint32(*cursor_++ - '0');
      // Tested after each digit, so value is at most UINT32_MAX before the next multiplication and
      // the 64-bit sum cannot wrap. 4294967295 passes and 4294967296 fails.
      if (value > UINT32_MAX) {
         return Fail(ERR_NUMBER);
      }
   }
   out = uint32(value);
   return true;
}


bool
Parser::Signed(int32 &out)
{
   Skip();
   bool negative = *cursor_ == '-';
   if (*cursor_ == '-' || *cursor_ == '+') {
      cursor_++;
   }
   uint32 magnitude;
   // Unsigned() skips white space itself, so blanks between the sign and the digits are allowed,
   // as in "- 5".
   if (!Unsigned(magnitude)) {
      return false;
   }
   out = int32(magnitude & 0x7FFFFFFFu);
   if (negative) {
      out = -out;
   }
   return true;
}


bool
Parser::Float(float &out)
{
   Skip();
   char *end = nullptr;
   double value = cLocale_ != static_cast<locale_t>(0) ? strtod_l(cursor_, &end, cLocale_) :
                                                         strtod(cursor_, &end);
   // An unmoved end pointer means that no number was found. Anything strtod takes is accepted,
   // including exponents, and the result is then rounded to single precision.
   if (end == cursor_) {
      return Fail(ERR_FLOAT);
   }
   cursor_ = end;
   out = float(value);
   return true;
}


/* A word looked up in one of the name tables. */
bool
Parser::Keyword(ZarnNameKind kind, uint32 &out)
{
   std::string word;
   if (!Word(word)) {
      return false;
   }
   // The position of the name in its table is the value returned, so the order of the name tables
   // defines the encoding. The match is exact and case-sensitive, and the first of two equal names
   // would win.
   for (uint32 v = 0; v < ZarnDump_NameCount(kind); v++) {
      if (word == ZarnDump_Name(kind, v)) {
         out = v;
         return true;
      }
   }
   return Fail(ERR_KEYWORD);
}


/* Absent: 15; "." and x, y, z, w in order, each at most once. */
bool
Parser::Mask(uint32 &mask)
{
   mask = 0xF;
   // Looks at the cursor without skipping blanks, so the dot must follow the bracket directly.
   if (*cursor_ != '.') {
      return true;
   }
   cursor_++;
   mask = 0;
   int last = -1;
   while (IdentStart(*cursor_)) {
      const char *at = strchr("xyzw", *cursor_);
      int c = at != nullptr ? int(at - "xyzw") : -1;
      // An unknown letter gives -1, which is never above last, so one test catches unknown,
      // repeated and out-of-order letters. ".xz" gives mask 5; ".zx" fails because 0 is not above
      // 2. A dot with no letter after it gives mask 0.
      if (c <= last) {
         return Fail(ERR_MASK);
      }
      mask |= 1u << c;
      last = c;
      cursor_++;
   }
   return true;
}


/*
 * "[" a signed number, or an address register with one or two indices,
 * a component and a base "]".
 */
bool
Parser::Index(bool &relative, int32 &base, uint8 &relRegister, uint8 &relFlags,
              uint32 &relIndex, uint32 &relOuter)
{
   if (!Expect('[')) {
      return false;
   }
   Skip();
   // A digit or a sign starts a plain number; anything else is taken as the name of an address
   // register file. For a plain number the rel outputs are not touched, so the caller must have
   // zeroed them.
   relative = !(isdigit(uchar(*cursor_)) || *cursor_ == '-' || *cursor_ == '+');
   base = 0;
   if (!relative) {
      return Signed(base) && Expect(']');
   }
   uint32 file;
   int32 first, second;
   if (!Keyword(ZARN_NAMES_REGISTER_FILE, file) || !Expect('[') || !Signed(first) ||
       !Expect(']')) {
      return false;
   }
   uint32 indices = 1;
   // With one bracket the number is the register index itself. A second bracket turns it into the
   // outer index, and the new number takes its place.
   relIndex = uint32(first);
   if (Accept('[')) {
      if (!Signed(second) || !Expect(']')) {
         return false;
      }
      relOuter = uint32(first);
      relIndex = uint32(second);
      indices = 2;
   }
   // Component x is used when none is written. The test for '\0' below is needed because strchr
   // also finds the terminating zero of "xyzw".
   uint32 component = 0;
   if (Accept('.')) {
      const char *at = *cursor_ != '\0' ? strchr("xyzw", *cursor_) : nullptr;
      if (at == nullptr) {
         return Fail(ERR_SWIZZLE_LETTER);
      }
      component = uint32(at - "xyzw");
      cursor_++;
   }
   // Peek leaves the sign in place because Signed() reads it as part of the number: "+ 4" gives
   // base 4 and "- 4" gives -4. Without a sign the base stays 0.
   if (Peek('+') || Peek('-')) {
      if (!Signed(base)) {
         return false;
      }
   }
   // The file takes the low six bits and the component the top two, so component y adds 0x40. For
   // an address with indices [1][3], component y and "+ 4", the results are relOuter 1, relIndex 3
   // and base 4.
   relRegister = uint8(file | component << 6);
   relFlags = uint8(ZARN_REL_RELATIVE | ZARN_REL_INDICES(indices));
   return Expect(']');
}


/* A register file and its one or two indices; the first bracket is the outer one. */
bool
Parser::Register(ZarnOperand &op)
{
   uint32 file;
   if (!Keyword(ZARN_NAMES_REGISTER_FILE, file)) {
      return false;
   }
   // Clears every field first, because Index() writes the rel fields for relative addresses only.
   // The identity swizzle and full mask hold if no suffix follows.
   op = {};
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   op.modifiers = 0xF;
   bool relative;
   int32 base;
   if (!Index(relative, base, op.rel0Register, op.rel0Flags, op.rel0Index, op.rel0Outer)) {
      return false;
   }
   op.index0 = uint32(base);
   uint32 indices = 1;
   // Index() is first run into the rel0 set, since only now is it known whether that bracket was
   // the inner or the outer one. "[2][5]" ends with index1 = 2 and index0 = 5; "[5]" alone leaves
   // index0 = 5. The second bracket must follow without a blank.
   if (*cursor_ == '[') {
      /* The first bracket was the outer index. */
      op.rel1Register = op.rel0Register;
      op.rel1Flags = op.rel0Flags;
      op.rel1Index = op.rel0Index;
      op.rel1Outer = op.rel0Outer;
      op.index1 = op.index0;
      // Must be cleared before the second call: if the inner index is a plain number, Index()
      // leaves these alone and the outer address would remain in both places.
      op.rel0Register = op.rel0Flags = 0;
      op.rel0Index = op.rel0Outer = 0;
      if (!Index(relative, base, op.rel0Register, op.rel0Flags, op.rel0Index, op.rel0Outer)) {
         return false;
      }
      op.index0 = uint32(base);
      indices = 2;
   }
   op.file = uint8(file | ZARN_OPERAND_INDICES(indices));
   return true;
}


bool
Parser::Destination(ZarnOperand &op)
{
   uint32 mask;
   if (!Register(op) || !Mask(mask)) {
      return false;
   }
   op.modifiers = uint8(mask);
   return true;
}


bool
Parser::Source(ZarnOperand &op)
{
   // The order is fixed: minus, then bar, then the register with its swizzle, then the closing
   // bar.
   bool negate = Accept('-');
   bool absolute = Accept('|');
   if (!Register(op)) {
      return false;
   }
   if (*cursor_ == '.') {
      cursor_++;
      uint32 selectors[4];
      uint32 n = 0;
      while (IdentStart(*cursor_)) {
         const char *at = strchr("xyzw", *cursor_);
         if (at == nullptr) {
            return Fail(ERR_SWIZZLE_LETTER);
         }
         // Letters past the fourth are counted but not stored, so an overlong swizzle cannot write
         // past the array and is rejected by its length below.
         if (n < 4) {
            selectors[n] = uint32(at - "xyzw");
         }
         n++;
         cursor_++;
      }
      // One letter is spread over all four lanes by the factor 0x55, which has a one in each
      // two-bit field: y is 1 and gives 0x55, z is 2 and gives 0xAA. The single flag keeps this
      // form apart from a written ".yyyy", which leaves it 0.
      if (n == 1) {
         op.single = 1;
         op.swizzle = uint8(selectors[0] * 0x55u);
      } else if (n == 4) {
         op.swizzle = ZARN_SWIZZLE(selectors[0], selectors[1], selectors[2], selectors[3]);
      } else {
         return Fail(ERR_SWIZZLE_LENGTH);
      }
   }
   if (absolute && !Expect('|')) {
      return false;
   }
   // Only a direct, single-index reference to an immediate already read is translated. An index
   // with no recorded operand passes through unchanged, so an IMM must stand before the
   // instruction that uses it.
   if (op.file == (ZARN_FILE_IMM | ZARN_OPERAND_INDICES(1)) && op.rel0Flags == 0 &&
       op.index0 < imms_.size()) {
      const ZarnOperand &imm = imms_[op.index0];
      // Composes the two swizzles: the source picks a lane of the statement's value, and the
      // immediate's own swizzle says where that lane is in the shared entry. If the immediate has
      // .xxyy (0x50) and the source asks for .wzyx, the result is .yyxx (0x05).
      uint32 swizzle = 0;
      for (uint32 c = 0; c < 4; c++) {
         uint32 lane = (op.swizzle >> (2 * c)) & 3u;
         swizzle |= ((imm.swizzle >> (2 * lane)) & 3u) << (2 * c);
      }
      op.index0 = imm.index0;
      op.swizzle = uint8(swizzle);
   }
   op.modifiers = uint8(0xF | (negate ? ZARN_MOD_NEGATE : 0) | (absolute ? ZARN_MOD_ABSOLUTE : 0));
   return true;
}


// Parses the complete statement into locals before the first builder call, so an error anywhere in
// it leaves no half-written instruction. The leading ordinal must be present, but its value is not
// used.
bool
Parser::Instruction()
{
   uint32 ordinal;
   std::string name;
   if (!Unsigned(ordinal) || !Expect(':') || !Identifier(name)) {
      return false;
   }
   auto strip = [&name](std::string_view suffix) {
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
         name.resize(name.size() - suffix.size());
         return true;
      }
      return false;
   };
   // Suffixes come off from the end, so the saturate mark has to be the last one: a name ending in
   // "_NZ_SAT" loses "_SAT" first and then "_NZ".
   bool saturate = strip("_SAT");
   bool testNonZero = false;
   // "_Z" cannot match a name that ends in "_NZ", so the order of these two tests does not matter.
   // "_Z" and no suffix at all both leave testNonZero false.
   if (!strip("_Z")) {
      testNonZero = strip("_NZ");
   }
   if (name.empty()) {
      return Fail(ERR_EMPTY_OPERATION);
   }
   const ZarnOpcodeInfo *info = nullptr;
   for (uint32 op = 0; op < ZARN_OPCODE_COUNT && info == nullptr; op++) {
      if (name == ZarnParse_GetOpcodeInfo(op)->name) {
         info = ZarnParse_GetOpcodeInfo(op);
      }
   }
   if (info == nullptr) {
      return Fail(ERR_UNSUPPORTED);
   }
   // The opcode table decides how many operands are read, so a missing one shows up as a missing
   // comma or a bad register name.
   uint32 dstCount = ZARN_OPINFO_DST_COUNT(info->flags);
   uint32 srcCount = ZARN_OPINFO_SRC_COUNT(info->flags);
   ZarnOperand dsts[ZARN_ITER_MAX_DSTS];
   ZarnOperand srcs[ZARN_ITER_MAX_SRCS];
   for (uint32 i = 0; i < dstCount; i++) {
      if ((i > 0 && !Expect(',')) || !Destination(dsts[i])) {
         return false;
      }
   }
   for (uint32 i = 0; i < srcCount; i++) {
      // The comma is left out only before the very first operand, which is a source when the
      // operation has no destination.
      if ((i + dstCount > 0 && !Expect(',')) || !Source(srcs[i])) {
         return false;
      }
   }

   ZarnInstructionExt ext = {};
   if (Peek(',')) {
      // After the operands a comma can introduce either texel offsets or a dimension, and the
      // character behind it decides. If it is not "(", the cursor goes back to the comma so that
      // the dimension test below can read it.
      const char *comma = cursor_++;
      if (Accept('(')) {
         int32 offsets[3];
         for (uint32 i = 0; i < 3; i++) {
            if ((i > 0 && !Expect(',')) || !Signed(offsets[i])) {
               return false;
            }
            // Keeps the low four bits and extends their sign, giving -8 to 7: 7 stays 7, -1 stays
            // -1 and 15 becomes -1. The left shift is done unsigned to avoid shifting a negative
            // value.
            ext.texelOffsets[i] = int8(int32(uint32(offsets[i]) << 28) >> 28);
         }
         if (!Expect(')')) {
            return false;
         }
      } else {
         cursor_ = comma;
      }
      if (Accept(',')) {
         uint32 dim;
         if (!Keyword(ZARN_NAMES_RESOURCE_DIM, dim)) {
            return false;
         }
         ext.hasDimension = 1;
         ext.dimension = uint8(dim);
         // Return types can follow only a dimension, and then all four are required.
         if (Accept(',')) {
            uint32 types = 0;
            for (uint32 c = 0; c < 4; c++) {
               uint32 type;
               if ((c > 0 && !Expect(',')) || !Keyword(ZARN_NAMES_RETURN_TYPE, type)) {
                  return false;
               }
               // Four bits per component with x lowest, so types 1, 2, 3 and 4 pack to 0x4321.
               types |= (type & 0xF) << (4 * c);
            }
            ext.hasReturnTypes = 1;
            ext.returnTypes = uint16(types);
         }
      }
   }
   bool hasLabel = false;
   uint32 label = 0;
   if (Accept(':')) {
      if (!Unsigned(label)) {
         return false;
      }
      hasLabel = true;
   }

   // From here on the builder is called in a fixed order: begin, label, destinations, sources,
   // end. The token ties the label and the end to this instruction.
   uint32 token = ZarnEmit_BeginInstruction(builder_, info->opcode, saturate, testNonZero,
                                            dstCount, srcCount, ext);
   if (hasLabel) {
      ZarnEmitLabelWord(builder_, token, label);
   }
   for (uint32 i = 0; i < dstCount; i++) {
      ZarnEmit_DstOperand(builder_, dsts[i]);
   }
   for (uint32 i = 0; i < srcCount; i++) {
      ZarnEmit_SrcOperand(builder_, srcs[i]);
   }
   ZarnEmit_EndInstruction(builder_, token);
   return true;
}


/*
 * The attributes of a DCL, matched by position against the places below;
 * the first that fits none of the places left ends the matching.
 */
bool
Parser::Attributes()
{
   enum Place {
      SEMANTIC, DIMENSION, SAMPLES, RETURN_X, RETURN_Y, RETURN_Z, RETURN_W, RAW, STRUCTURED,
      STRIDE, GLC, OPC, INTERPOLATION, COMPARISON, PLACES,
   };
   attrs_ = Attrs();
   // The lowest place still open. It only grows, so each place is filled at most once and words
   // must come in the order of the enum, though places may be skipped.
   uint32 next = SEMANTIC;
   bool matching = true;
   while (Accept(',')) {
      std::string word;
      if (!Word(word)) {
         return false;
      }
      uint32 bracket = 0;
      bool hasBracket = false;
      if (Accept('[')) {
         if (!Unsigned(bracket) || !Expect(']')) {
            return false;
         }
         hasBracket = true;
      }
      // Once matching has stopped, the remaining words and brackets are still read and checked for
      // syntax, but they change nothing.
      if (!matching) {
         continue;
      }
      auto lookup = [&word](ZarnNameKind kind, uint32 &value) {
         for (uint32 v = 0; v < ZarnDump_NameCount(kind); v++) {
            if (word == ZarnDump_Name(kind, v)) {
               value = v;
               return true;
            }
         }
         return false;
      };
      char *end = nullptr;
      // Base 0 accepts hexadecimal and octal as well as decimal: "0x10" is 16 and "010" is 8.
      // isNumber also asks for a leading digit and for the whole word to be used up.
      unsigned long number = strtoul(word.c_str(), &end, 0);
      bool isNumber = !word.empty() && isdigit(uchar(word[0])) && *end == '\0';
      uint32 value = 0;
      uint32 place = next;
      for (; place < PLACES; place++) {
         bool fits = false;
         switch (place) {
         case SEMANTIC: fits = lookup(ZARN_NAMES_SEMANTIC, value); break;
         case DIMENSION: fits = lookup(ZARN_NAMES_RESOURCE_DIM, value); break;
         case SAMPLES: fits = isNumber; break;
         case RETURN_X: case RETURN_Y: case RETURN_Z: case RETURN_W:
            // Y, Z and W can be filled only after X, because the search reaches X first while it
            // is open.
            fits = lookup(ZARN_NAMES_RETURN_TYPE, value) && (place == RETURN_X || next > RETURN_X);
            break;
         case RAW: fits = word == "RAW"; break;
         case STRUCTURED: fits = word == "STRUCTURED"; break;
         // A number is a stride only directly after STRUCTURED, where next has already passed
         // SAMPLES. "STRUCTURED, 16" therefore sets stride 16, while a number before RAW or
         // STRUCTURED sets the sample count.
         case STRIDE: fits = isNumber && attrs_.structured && next == STRIDE; break;
         case GLC: fits = word == "GLC"; break;
         case OPC: fits = word == "OPC"; break;
         case INTERPOLATION: fits = lookup(ZARN_NAMES_INTERPOLATION, value); break;
         case COMPARISON: fits = word == "COMPARISON"; break;
         }
         if (fits) {
            break;
         }
      }
      // Not an error: an unknown word stops the matching, and the attributes found so far are
      // kept.
      if (place == PLACES) {
         matching = false;
         continue;
      }
      switch (place) {
      case SEMANTIC:
         attrs_.semantic = value;
         attrs_.semanticIndex = hasBracket ? bracket : 0;
         break;
      case DIMENSION: attrs_.dimension = value; break;
      case SAMPLES: attrs_.samples = uint32(number); break;
      case RETURN_X:
         // A single return type stands for all four components; the Y, Z and W places then
         // overwrite their own entry if more types follow.
         for (uint32 &t : attrs_.returnTypes) {
            t = value;
         }
         break;
      case RETURN_Y: case RETURN_Z: case RETURN_W:
         attrs_.returnTypes[place - RETURN_X] = value;
         break;
      case RAW: attrs_.raw = true; break;
      case STRUCTURED: attrs_.structured = true; break;
      case STRIDE: attrs_.stride = uint32(number); break;
      case GLC: attrs_.glc = true; break;
      case OPC: attrs_.opc = true; break;
      case INTERPOLATION: attrs_.interpolation = value; break;
      case COMPARISON: attrs_.comparison = true; break;
      }
      next = place + 1;
   }
   return true;
}


bool
Parser::Dcl()
{
   uint32 file;
   if (!Keyword(ZARN_NAMES_REGISTER_FILE, file)) {
      return false;
   }
   // Inputs of a geometry program carry an empty "[]" before the register brackets; it is consumed
   // here and leaves no value.
   if (file == ZARN_FILE_IN && type_ == ZARN_PROGRAM_GEOMETRY &&
       !(Expect('[') && Expect(']'))) {
      return false;
   }
   // Reads "[a]" or "[a..b]". A single register comes back with last equal to first, so callers
   // can treat both forms as an inclusive range.
   auto range = [this](uint32 &first, uint32 &last, bool &isRange) {
      if (!Expect('[') || !Unsigned(first)) {
         return false;
      }
      last = first;
      isRange = false;
      if (Peek('.')) {
         if (cursor_[1] != '.') {
            return Fail(ERR_RANGE);
         }
         cursor_ += 2;
         if (!Unsigned(last)) {
            return false;
         }
         /* Constant ranges are declared register by register. */
         if (last < first || last - first > kMaxRange) {
            // Bounds the loop in DeclareFile(): at most 65536 registers can come from one
            // statement.
            return Fail(ERR_RANGE);
         }
         isRange = true;
      }
      return Expect(']');
   };
   uint32 first, last, extra = 0;
   bool isRange;
   if (!range(first, last, isRange)) {
      return false;
   }
   // With two brackets the first is the outer index and moves to extra, and the second gives the
   // register or range. "[2][0..15]" gives extra 2, first 0 and last 15. A range is therefore not
   // allowed in the first bracket.
   if (*cursor_ == '[') {
      if (isRange) {
         return Fail(ERR_SECOND_BRACKET);
      }
      extra = first;
      if (!range(first, last, isRange)) {
         return false;
      }
   }
   uint32 mask;
   if (!Mask(mask) || !Attributes()) {
      return false;
   }
   return DeclareFile(file, first, last, extra, mask);
}


// Turns one parsed declaration into builder calls. The meaning of extra, first and last depends on
// the file: some use the range, some only its end as a size, and others only the first register or
// none of them.
bool
Parser::DeclareFile(uint32 file, uint32 first, uint32 last, uint32 extra, uint32 mask)
{
   ZarnEmitter *b = builder_;
   const Attrs &a = attrs_;
   switch (file) {
   case ZARN_FILE_CONST:
   case ZARN_FILE_CONSTINT:
   case ZARN_FILE_CONSTBOOL:
   case ZARN_FILE_CONSTSCRATCH:
      for (uint32 reg = first;; reg++) {
         switch (file) {
         case ZARN_FILE_CONST: ZarnEmit_ConstOperand(b, reg); break;
         case ZARN_FILE_CONSTINT: ZarnEmit_ConstIntOperand(b, reg); break;
         case ZARN_FILE_CONSTBOOL: ZarnEmit_ConstBoolOperand(b, reg); break;
         default: ZarnEmit_ConstScratchOperand(b, reg); break;
         }
         // The end test comes after the call instead of in the loop header, so the last register
         // is included and a range ending at UINT32_MAX still stops. This break leaves the loop;
         // those inside the switch leave only the switch.
         if (reg == last) {
            break;
         }
      }
      break;
   case ZARN_FILE_IN:
      switch (type_) {
      case ZARN_PROGRAM_PIXEL:
         ZarnEmit_DeclareInputAt(b, a.semantic, a.semanticIndex, first, a.interpolation, mask);
         break;
      case ZARN_PROGRAM_VERTEX:
         ZarnEmit_DeclareInputRegister(b, first, a.semantic, a.semanticIndex, mask);
         break;
      case ZARN_PROGRAM_GEOMETRY:
      case ZARN_PROGRAM_HULL:
         ZarnEmit_DeclareInputRegisterMode(b, extra, first, a.semantic, a.semanticIndex, mask);
         break;
      // Other program types accept an input declaration without telling the builder anything.
      default:
         break;
      }
      break;
   case ZARN_FILE_OUT:
      ZarnEmit_DeclareOutputRegister(b, a.semantic, a.semanticIndex, first, mask);
      break;
   case ZARN_FILE_TEMP:
      // Takes a count, not an index: a range of 0..7 asks for 8 registers. The start of the range
      // is not used.
      ZarnEmit_AllocTemps(b, last + 1);
      break;
   case ZARN_FILE_SAMP:
      if (a.comparison) {
         ZarnEmit_DeclareSampler(b, first, 1);
      } else {
         ZarnEmit_GetSampler(b, first);
      }
      break;
   case ZARN_FILE_IMMX:
      break;
   case ZARN_FILE_TEMPX:
      // Here extra names the array and the range gives its length, so "[2][0..15]" declares array
      // 2 with 16 elements. Constant buffers below use the same form.
      ZarnEmit_DeclareIndexableTemp(b, extra, last + 1, mask);
      break;
   case ZARN_FILE_RES:
      // Raw is tested before structured, so it wins if a declaration carries both words.
      if (a.raw) {
         ZarnEmit_DeclareRawResource(b, first);
      } else if (a.structured) {
         ZarnEmit_DeclareStructuredResource(b, first, a.stride);
      } else {
         ZarnEmit_DeclareResource(b, first, a.dimension, a.returnTypes[0], a.returnTypes[1],
                                  a.returnTypes[2], a.returnTypes[3], a.samples);
      }
      break;
   case ZARN_FILE_CB:
      ZarnEmit_DeclareConstantBuffer(b, extra, last + 1);
      break;
   case ZARN_FILE_PRIMID:
      ZarnEmit_PrimitiveIdOperand(b);
      break;
   case ZARN_FILE_OUTPUT_CONTROL_POINT_ID:
      ZarnEmit_OutputControlPointIdOperand(b);
      break;
   case ZARN_FILE_INPUT_FORK_INSTANCE_ID:
      ZarnEmit_ForkInstanceIdOperand(b);
      break;
   case ZARN_FILE_INPUT_JOIN_INSTANCE_ID:
      ZarnEmit_JoinInstanceIdOperand(b);
      break;
   case ZARN_FILE_OUTDEPTH:
   case ZARN_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      ZarnEmit_SpecialOutputOperand(b, file);
      break;
   case ZARN_FILE_INPUT_DOMAIN_POINT:
      ZarnEmit_DomainPointOperand(b, mask);
      break;
   case ZARN_FILE_INPUT_THREAD_ID:
      ZarnEmit_ThreadIdOperand(b, mask);
      break;
   case ZARN_FILE_INPUT_CONTROL_POINT:
      ZarnEmit_DeclareInputControlPoint(b, extra, first, mask);
      break;
   case ZARN_FILE_INPUT_PATCH_CONSTANT:
      ZarnEmit_DeclarePatchConstant(b, first, a.semantic, a.semanticIndex, mask);
      break;
   case ZARN_FILE_UAV:
      if (a.raw) {
         ZarnEmit_DeclareRawUAV(b, first, a.glc);
      } else if (a.structured) {
         ZarnEmit_DeclareStructuredUAV(b, first, a.stride, a.glc, a.opc);
      } else {
         return Fail(ERR_UNSUPPORTED);
      }
      break;
   default:
      return Fail(ERR_UNSUPPORTED);
   }
   return true;
}


bool
Parser::Imm()
{
   uint32 type;
   if (!Keyword(ZARN_NAMES_IMM_TYPE, type) || !Expect('{')) {
      return false;
   }
   switch (type) {
   case ZARN_IMM_FLT32: {
      float values[4];
      for (uint32 i = 0; i < 4; i++) {
         if ((i > 0 && !Expect(',')) || !Float(values[i])) {
            return false;
         }
      }
      if (!Expect('}')) {
         return false;
      }
      // The operand is recorded only after the closing brace, so a broken statement leaves no
      // entry for Source() to find.
      imms_.push_back(ZarnEmit_ImmFloat(builder_, values, 4));
      return true;
   }
   case ZARN_IMM_UINT32:
   case ZARN_IMM_INT32: {
      uint32 values[4];
      for (uint32 i = 0; i < 4; i++) {
         int32 value;
         if ((i > 0 && !Expect(',')) ||
             !(type == ZARN_IMM_UINT32 ? Unsigned(values[i]) : Signed(value))) {
            return false;
         }
         if (type == ZARN_IMM_INT32) {
            values[i] = uint32(value);
         }
      }
      if (!Expect('}')) {
         return false;
      }
      if (type == ZARN_IMM_INT32) {
         imms_.push_back(ZarnEmit_ImmInt(builder_, values, 4));
      }
      return true;
   }
   case ZARN_IMM_BOOL: {
      uint32 first = 0;
      for (uint32 i = 0; i < 4; i++) {
         std::string word;
         if ((i > 0 && !Expect(',')) || !Word(word)) {
            return false;
         }
         if (word != "true" && word != "false") {
            return Fail(ERR_KEYWORD);
         }
         // All four words must be valid, but only the first one decides the value passed on.
         if (i == 0) {
            first = word == "true" ? 1 : 0;
         }
      }
      if (!Expect('}')) {
         return false;
      }
      imms_.push_back(ZarnEmit_ImmBool(builder_, first));
      return true;
   }
   case ZARN_IMM_ARRAY32: {
      uint32 count = 0;
      // Groups of four words stand one after another with no comma between them. An array without
      // groups is accepted and gives count 0.
      while (Accept('{')) {
         uint32 group[4];
         for (uint32 i = 0; i < 4; i++) {
            if ((i > 0 && !Expect(',')) || !Unsigned(group[i])) {
               return false;
            }
         }
         if (!Expect('}')) {
            return false;
         }
         // Grows by one group at a time. The pointer goes straight back into icb_, so the
         // destructor can release the buffer if a later group fails to parse.
         icb_ = static_cast<uint32 *>(
            KVRMemMgr_SafeRealloc(KVRMEMPOOL_SHIM3D, icb_, (count + 4) * sizeof *icb_));
         memcpy(icb_ + count, group, sizeof group);
         count += 4;
      }
      if (!Expect('}')) {
         return false;
      }
      ZarnEmit_SetImmediateConstantBuffer(builder_, icb_, count);
      return true;
   }
   default:
      return false;
   }
}


bool
Parser::Property()
{
   uint32 id;
   if (!Keyword(ZARN_NAMES_PROPERTY, id)) {
      return false;
   }
   ZarnEmitter *b = builder_;
   uint32 value = 0;
   switch (id) {
   case ZARN_PROPERTY_GS_INPUT_PRIMITIVE:
      if (!Keyword(ZARN_NAMES_GS_INPUT_PRIMITIVE, value)) {
         return false;
      }
      ZarnEmit_SetGSInputPrimitive(b, value);
      return true;
   case ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE: {
      std::string stream;
      if (!Keyword(ZARN_NAMES_GS_OUTPUT_PRIMITIVE, value) || !Expect(',') || !Word(stream)) {
         return false;
      }
      static const char *const kStreams[4] = { "STREAM_0", "STREAM_1", "STREAM_2", "STREAM_3" };
      // The position in kStreams is the stream number, so "STREAM_2" passes 2.
      for (uint32 s = 0; s < 4; s++) {
         if (stream == kStreams[s]) {
            ZarnEmit_SetGSOutputPrimitive(b, value, s);
            return true;
         }
      }
      return Fail(ERR_KEYWORD);
   }
   case ZARN_PROPERTY_FS_COORD_PIXEL_CENTER:
      // The comma expression runs the setter only after the value has been read, and turns the
      // statement into true whatever the setter returns. The cases below use the same pattern.
      return Keyword(ZARN_NAMES_PIXEL_CENTER, value) && (ZarnEmit_SetPixelCenter(b, value), true);
   case ZARN_PROPERTY_TESS_DOMAIN:
      return Keyword(ZARN_NAMES_TESS_DOMAIN, value) && (ZarnEmit_SetTessDomain(b, value), true);
   case ZARN_PROPERTY_TESS_PARTITIONING:
      return Keyword(ZARN_NAMES_TESS_PARTITIONING, value) &&
             (ZarnEmit_SetTessPartitioning(b, value), true);
   case ZARN_PROPERTY_TESS_OUTPUT_PRIMITIVE:
      return Keyword(ZARN_NAMES_TESS_OUTPUT_PRIMITIVE, value) &&
             (ZarnEmit_SetTessOutputPrimitive(b, value), true);
   case ZARN_PROPERTY_INDEX_RANGE: {
      /* A range that is not "[" a ".." b "]" with b >= a fails with 1892 alone. */
      uint32 file, a, c, mask;
      // Accept() and Digits() take the place of Expect() and Unsigned() here, because those would
      // log an error of their own for a missing bracket or number. Digits() does not skip blanks,
      // hence the explicit Skip().
      if (!Keyword(ZARN_NAMES_REGISTER_FILE, file) || !Accept('[') || (Skip(), !Digits(a)) ||
          !Peek('.') || cursor_[1] != '.') {
         return false;
      }
      cursor_ += 2;
      Skip();
      if (!Digits(c) || !Accept(']') || c < a || !Mask(mask)) {
         return false;
      }
      // Both ends are included, so "[2..5]" passes start 2 and count 4.
      ZarnEmit_AddIndexRange(b, file, mask, a, c - a + 1);
      return true;
   }
   case ZARN_PROPERTY_HS_MAX_TESS_FACTOR:
      return Unsigned(value) && (ZarnEmit_SetMaxTessFactor(b, float(value)), true);
   case ZARN_PROPERTY_GS_MAX_OUTPUT_VERTICES:
      return Unsigned(value) && (ZarnEmit_SetGSMaxOutputVertices(b, value), true);
   case ZARN_PROPERTY_INPUT_CONTROL_POINT_COUNT:
      return Unsigned(value) && (ZarnEmit_SetInputControlPointCount(b, value), true);
   case ZARN_PROPERTY_OUTPUT_CONTROL_POINT_COUNT:
      return Unsigned(value) && (ZarnEmit_SetOutputControlPointCount(b, value), true);
   case ZARN_PROPERTY_HS_FORK_INSTANCE_COUNT:
      return Unsigned(value) && (ZarnEmit_SetForkInstanceCount(b, value), true);
   case ZARN_PROPERTY_HS_JOIN_INSTANCE_COUNT:
      return Unsigned(value) && (ZarnEmit_SetJoinInstanceCount(b, value), true);
   case ZARN_PROPERTY_GS_INSTANCE_COUNT:
      return Unsigned(value) && (ZarnEmit_SetGSInstanceCount(b, value), true);
   // This property and the three after it are plain switches: their presence sets them and no
   // value is read.
   case ZARN_PROPERTY_REFACTORING_ALLOWED:
      ZarnEmit_SetRefactoringAllowed(b);
      return true;
   case ZARN_PROPERTY_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
      ZarnEmit_SetRawAndStructuredBuffers(b);
      return true;
   case ZARN_PROPERTY_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      ZarnEmit_SetDoublePrecision(b);
      return true;
   case ZARN_PROPERTY_FORCE_EARLY_DEPTH_STENCIL:
      ZarnEmit_SetForceEarlyDepthStencil(b);
      return true;
   case ZARN_PROPERTY_THREAD_GROUP_COUNT: {
      uint32 x, y, z;
      if (!Unsigned(x) || !Expect(',') || !Unsigned(y) || !Expect(',') || !Unsigned(z)) {
         return false;
      }
      ZarnEmit_SetThreadGroupCount(b, x, y, z);
      return true;
   }
   default:
      return Fail(ERR_UNSUPPORTED);
   }
}


bool
Parser::Signature()
{
   std::string kind;
   if (!Identifier(kind)) {
      return false;
   }
   // The slot order IN, PC, OUT must agree with the targets and counts arrays in Run().
   SigTable *table = kind == "IN" ? &sig_[0] : kind == "PC" ? &sig_[1] :
                     kind == "OUT" ? &sig_[2] : nullptr;
   if (table == nullptr) {
      return Fail(ERR_KEYWORD);
   }
   int32 reg;
   uint32 mask, systemValue = 0;
   if (!Expect('[') || !Signed(reg) || !Expect(']') || !Mask(mask)) {
      return false;
   }
   // The system value is optional and stays 0 without a comma. Once the comma is there, a valid
   // name has to follow.
   if (Accept(',') && !Keyword(ZARN_NAMES_SYSTEM_VALUE, systemValue)) {
      return false;
   }
   if (table->count >= ZARN_TEXT_MAX_SIG_ENTRIES) {
      return Fail(ERR_SIGNATURE_FULL);
   }
   // The register is read as a signed number, so -1 is stored as 0xFFFFFFFF.
   table->entries[table->count++] = { uint32(reg), systemValue, mask, 0, 0 };
   return true;
}


bool
Parser::Statement()
{
   Skip();
   // A leading digit can only be an instruction's ordinal; all other statements start with a word.
   if (isdigit(uchar(*cursor_))) {
      return Instruction();
   }
   if (!IdentStart(*cursor_)) {
      return false;
   }
   std::string word;
   if (!Identifier(word)) {
      return false;
   }
   if (word == "DCL") {
      return Dcl();
   }
   if (word == "IMM") {
      return Imm();
   }
   if (word == "PROPERTY") {
      return Property();
   }
   if (word == "SECTION") {
      uint32 section;
      if (!Keyword(ZARN_NAMES_SECTION, section)) {
         return false;
      }
      ZarnEmit_BeginSection(builder_, section);
      return true;
   }
   if (word == "SIG") {
      return Signature();
   }
   // An unknown word returns without an error of its own, so StatementFailed() logs just the
   // general one.
   return false;
}


/* After a statement's own error, or alone: the statement could not be parsed. */
void
Parser::StatementFailed()
{
   // Fail() stays silent after the first error, so the general error has to be logged directly
   // when a specific one came before it.
   if (failed_) {
      Log_Warning("ZARN text parser error #%d at %d\n", ERR_STATEMENT, int(cursor_ - start_));
   } else {
      Fail(ERR_STATEMENT);
   }
}


uint32 *
Parser::Run(ZarnSemanticRecord *inputs, ZarnOutputList *outputs, ZarnSignature *signature)
{
   // Every text starts with the program type, which the builder needs on creation. On failure
   // nothing has been built yet, and the caller's records are left as they were.
   if (!Keyword(ZARN_NAMES_PROGRAM_TYPE, type_)) {
      StatementFailed();
      return nullptr;
   }
   builder_ = ZarnEmit_Create(type_);
   for (Skip(); *cursor_ != '\0'; Skip()) {
      // A failing statement ends the loop but not the function: what was built from the statements
      // before it is still finished and returned, and the signature entries read so far are still
      // copied.
      if (!Statement()) {
         StatementFailed();
         break;
      }
   }
   ZarnCompiledProgram prog;
   // Finish must come before Destroy, since it takes the program out of the builder.
   ZarnEmit_Finish(builder_, &prog, inputs, outputs);
   ZarnEmit_Destroy(builder_);
   // Only the words are returned, so the state references of the finished program are released
   // here.
   StateRef_Free(&prog.stateRefs);
   if (signature != nullptr) {
      ZarnSignatureEntry *targets[3] = { signature->in, signature->pc, signature->out };
      uint32 *counts[3] = { &signature->inCount, &signature->pcCount, &signature->outCount };
      for (uint32 k = 0; k < 3; k++) {
         // Copies the filled entries alone; whatever the caller's arrays hold beyond the count is
         // not touched.
         memcpy(targets[k], sig_[k].entries, sig_[k].count * sizeof(ZarnSignatureEntry));
         *counts[k] = sig_[k].count;
      }
   }
   // The parser keeps no reference to the words and does not free them, so they are the caller's
   // from here on.
   return prog.words;
}

} // namespace


uint32 *
ZarnText_Parse(const char *text, ZarnSemanticRecord *inputs, ZarnOutputList *outputs,
               ZarnSignature *signature)
{
   // The temporary parser lives until the end of this statement, so its locale and immediate array
   // are released after Run() has returned.
   return Parser(text).Run(inputs, outputs, signature);
}


uint32 *
ZarnText_ParseProgram(const char *text, ZarnSemanticRecord *inputs, ZarnOutputList *outputs)
{
   return ZarnText_Parse(text, inputs, outputs, nullptr);
}

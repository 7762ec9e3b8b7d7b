/*
 * paramName.cpp --
 *
 *    Names of parameterised test cases.
 */

#include "paramName.h"

#include <ctype.h>

// Builds the index followed by runs of letters and digits, each led by one underscore: 3 and
// "a--b!" give 3_a_b.
std::string
ParamName(size_t index, const std::string &text)
{
   std::string name = std::to_string(index);
   bool gap = true;

   for (char c : text) {
      if (isalnum((unsigned char)c)) {
         if (gap) {
            name += '_';
            gap = false;
         }
         name += c;
      } else {
         gap = true;
      }
      // A round adds at most two characters, so a cut name ends at 48 or 49.
      if (name.size() >= 48) {
         break;
      }
   }
   return name;
}

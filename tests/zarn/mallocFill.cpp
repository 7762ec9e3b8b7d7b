/*
 * mallocFill.cpp --
 *
 *    Under AddressSanitizer every allocation of these tests, however
 *    large, starts filled with a pattern rather than zeros, so that a
 *    builder table read before it is written shows in the words it gives.
 */

extern "C" __attribute__((visibility("default"), used)) const char *
__asan_default_options()
{
   return "max_malloc_fill_size=16777216";
}

/*
 * paramName.h --
 *
 *    Readable, stable names for the cases of a parameterised test: the
 *    case's position and its description, reduced to the letters, digits
 *    and underscores a test name may hold.
 */

#ifndef PARAM_NAME_H
#define PARAM_NAME_H

#include <stddef.h>

#include <string>

#include <gtest/gtest.h>

/* "3_open_create_keeps" for case 3 described as "open create keeps". */
std::string ParamName(size_t index, const std::string &text);

/*
 * The name generator of INSTANTIATE_TEST_SUITE_P for parameters whose
 * member `field` describes the case.
 */
#define PARAM_NAME_FROM(field)                                              \
   [](const auto &info) { return ParamName(info.index, info.param.field); }

#endif /* PARAM_NAME_H */

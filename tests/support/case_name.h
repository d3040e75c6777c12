// The test name of a case in a parameterised table.
#ifndef VANTREL_TEST_CASE_NAME_H
#define VANTREL_TEST_CASE_NAME_H

#include <cctype>
#include <string>

// GoogleTest takes letters, digits and underscores in a test name; a case's
// readable name keeps its letters and digits.
inline std::string case_name(const std::string &readable)
{
    std::string name;
    for (char c : readable)
        if (isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over cases that carry a readable name.
struct NamedAfterCase {
    template <typename Info>
    std::string operator()(const Info &info) const
    {
        return case_name(info.param.name);
    }
};

#endif

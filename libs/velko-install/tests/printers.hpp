#pragma once
// googletest prints a struct it knows nothing of as raw bytes, padding and all, so two reports
// that differ in one field can look alike in a failure, or equal fields unlike. These name them.

#include "velko/install/http.hpp"
#include "velko/install/progress.hpp"

#include <ostream>

namespace velko::install {

inline void PrintTo(const InstallProgress& p, std::ostream* os)
{
    *os << "{doneBytes " << p.doneBytes << ", totalBytes " << p.totalBytes << ", doneUnits " << p.doneUnits
        << ", totalUnits " << p.totalUnits << ", stage " << stage_name(p.stage) << "}";
}

inline void PrintTo(const ContentRange& r, std::ostream* os)
{
    *os << "{first " << r.first << ", last " << r.last << ", total ";
    if (r.total)
        *os << *r.total;
    else
        *os << "*";
    *os << "}";
}

} // namespace velko::install

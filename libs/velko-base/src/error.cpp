/*
 * Builds Error values from system error codes and from the cancel marker, and answers questions
 * about them: the message joins the lines outermost first, root is the last line, and not-found is
 * decided from the kept code.
 */
#include "velko/base/error.hpp"

#include <cerrno>

namespace velko {

Error Error::os(std::error_code code)
{
    Error e(code.message());
    e.code_ = code;
    return e;
}

Error Error::os_errno(int errnum) { return os(std::error_code(errnum, std::generic_category())); }

Error Error::cancelled() { return Error("Cancelled"); }

const std::string& Error::root() const
{
    // An Error with no lines returns a reference to this lasting empty string.
    static const std::string empty;
    return lines_.empty() ? empty : lines_.back();
}

std::string Error::message() const
{
    std::string out;
    for (const auto& line : lines_) {
        if (!out.empty()) out += ": ";
        out += line;
    }
    return out;
}

bool Error::is_not_found() const
{
    return code_ == std::errc::no_such_file_or_directory || code_ == std::errc::not_a_directory;
}

bool Error::is_cancelled() const { return root() == "Cancelled"; }

} // namespace velko

#include "platform/Error.h"

namespace norvel {

const char *Error::what() const noexcept
{
    try {
        m_what = errorDescription().toStdString();
    } catch (...) {
        return "norvel::Error";
    }
    return m_what.c_str();
}

QString describeException(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace norvel

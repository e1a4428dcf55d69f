#include "console/logentry.h"

namespace logentry {

QString displayed(QString entry)
{
    return entry.replace(QChar(0), QChar(0x2400)); // SYMBOL FOR NULL
}

} // namespace logentry

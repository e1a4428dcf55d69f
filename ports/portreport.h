#pragma once

#include "ports/portsurvey.h"

#include <QByteArray>
#include <QString>

// The survey as a person reads it: one line per port, what stands in the
// way indented below it, every line within `width` columns where its words
// allow. `colour` adds the terminal's bold and colours.
QString plainReport(const Survey &survey, bool colour, int width = 80);

// The survey for scripts: a JSON array, one object per port.
QByteArray jsonReport(const Survey &survey);

// The program's string resources, by id.
#pragma once

#include <QString>

// The string `id`, or an empty string when there is none.
QString LoadResourceString(int id);

/*
 * Selects the text by id and decodes it from UTF-8.
 */
#include "Strings.h"

#include "Resource.h"

QString LoadResourceString(int id) {
    switch (id) {
    case IDS_INFO:
        return QString::fromUtf8("&Info über Vantrel...");
    default:
        return QString();
    }
}

/*
 * Holds the key table by which the rates file's INI form is read and written, and the two texts of
 * "Application" that mark a file as this system's own. Each row of g_IniTable names a section and
 * a key, the id the reader reports for it, and the kind of value it holds. Rows with a null key
 * stand for the section itself. Synonym keys such as "Date" and "Time" map to one id.
 */
#include "engine/currency/ratesdata.h"

const char g_szOwnApplication[] = "Hulvane(R) Vantrex(TM)";
const char g_szOwnApplicationSign[] = "Hulvane\xAE Vantrex\x99";  // code page 1252

namespace {

using namespace vtx::rates;

// Goes in the key column of rows whose section takes keys of any name rather than one fixed key.
const char* Any() { return IniAny<char>(); }

}  // namespace

// The header declares the row count, so adding a row means raising kIniTableCount as well. Rows
// that share an id are read as the same value.
const IniTableEntry<char> g_IniTable[kIniTableCount] = {
    {kGeneral, nullptr, IniGeneral, IniTypeSection},
    {kGeneral, "Application", IniApplication, IniTypeString},
    {kGeneral, "Source", IniSource, IniTypeString},
    {kGeneral, "Copyright", IniCopyright, IniTypeString},
    {kGeneral, "Message", IniMessage, IniTypeString},
    {kGeneral, "Message.45", IniMessage, IniTypeString},
    {kGeneral, "Warning", IniWarning, IniTypeString},
    {kGeneral, "Error", IniError, IniTypeString},
    {kGeneral, "Date", IniDate, IniTypeString},
    {kGeneral, "Time", IniDate, IniTypeString},
    {kGeneral, "Expires", IniExpires, IniTypeString},
    {kGeneral, "Next", IniNext, IniTypeString},
    // Rates and units are lists, so that a text such as "1,23" arrives whole and is refused
    // instead of being read as 1.
    {"EUR", Any(), IniEUR, IniTypeMultiString},
    {"EUR-Replaced", Any(), IniEURReplaced, IniTypeMultiString},
    {"Smallest", Any(), IniSmallest, IniTypeMultiString},
    {"Names", Any(), IniNames, IniTypeString},
    {kPrivate, nullptr, IniPrivate, IniTypeSection},
    {kPrivate, "LastLoaded", IniLastLoaded, IniTypeString},
    {kPrivate, "DateNoTime", IniDateNoTime, IniTypeULong},
    {kPrivate, "DateOnly", IniDateNoTime, IniTypeULong},
    {kPrivateLastChange, Any(), IniPrivateLastChange, IniTypeString},
    {kPrivateWarning, Any(), IniPrivateWarning, IniTypeULong},
    {"Replaced", Any(), IniReplaced, IniTypeString},
    {kPrivateServers, Any(), IniPrivateServers, IniTypeULong},
};

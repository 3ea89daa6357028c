#pragma once

class Alerts;

// The questions a window asks before it has the model reset something; the
// safe answer ("Cancel") comes first. Each answers whether the user chose
// "Reset"; without alerts nothing is reset.
namespace ResetQuestions {
bool confirmClipboardReset(Alerts* alerts);
bool confirmDatabaseReset(Alerts* alerts);
} // namespace ResetQuestions

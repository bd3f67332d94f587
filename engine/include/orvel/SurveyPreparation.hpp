#pragma once

#include <vector>

#include "orvel/Survey.hpp"

// Putting several surveys of one line onto common electrodes.
namespace orvel::SurveyPreparation {

// Rewrites every survey onto the sorted union of the electrode positions of all
// surveys of exactly its spacing; same length and order as the input. Positions
// equal to the micrometre are one electrode (the first survey's value is kept).
// Fails with EngineError "No surveys" or "Invalid merge electrode".
std::vector<Survey> merge(const std::vector<Survey>& surveys);

// Brings time-lapse surveys into one shared set and order of measurements.
// Without repair only the readings present in every survey of a spacing remain;
// with repair the readings a survey lacks are estimated from their neighbours
// with a 10 % error. Fails with EngineError (see merge, Survey::factor,
// DataTools::neighbourAverage) or "No common measurements/electrodes".
std::vector<Survey> align(const std::vector<Survey>& surveys, bool repair);

}  // namespace orvel::SurveyPreparation

namespace orvel::DataTools {

// Joins the additional survey onto the survey with its first electrode at the
// survey's electrode number firstElectrode (counted from 1); the shifted
// positions are kept to the micrometre. Repeated readings are averaged and keep
// the larger error. Fails with EngineError "Invalid append
// electrode or array" (also for an additional survey without electrodes) or
// "Invalid merge electrode".
Survey append(const Survey& survey, const Survey& additional, int firstElectrode);

}  // namespace orvel::DataTools

#ifndef LUMORA_TESTS_SMALLBUILDING_H
#define LUMORA_TESTS_SMALLBUILDING_H

// For tests that link the sample-building generator.
#include "BuildingGenerator.h"

#include <string>

// Writes the generated 400-element building that several tests load into dir (its root is
// dir + "/building.tbm"); false with the generator's message in error.
inline bool writeSmallBuilding(const std::string& dir, std::string& error)
{
    lumora::BuildingSpec spec;
    spec.elements = 400;
    lumora::BuildingReport report;
    return lumora::writeBuilding(spec, dir, report, error);
}

#endif

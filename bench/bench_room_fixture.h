#ifndef LUMORA_BENCH_ROOM_FIXTURE_H
#define LUMORA_BENCH_ROOM_FIXTURE_H

// The generated building the room-paging benchmarks read and walk through, written once into the
// benchmarks' data folder under the build folder (LUMORA_BENCH_DATA_DIR) and reused while it is
// complete (its root is written last).
#include <BuildingGenerator.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#ifndef LUMORA_BENCH_DATA_DIR
#error "LUMORA_BENCH_DATA_DIR names the benchmarks' data folder (bench/CMakeLists.txt)"
#endif

namespace roombench {

// The layout's version is part of the folder's name, so a fixture of an earlier layout is not reused.
inline std::string buildingFolder(unsigned long elements)
{
    return (std::filesystem::path(LUMORA_BENCH_DATA_DIR) /
            ("building-v" + std::to_string(lumora::kLayoutVersion) + "-" + std::to_string(elements)))
        .string();
}

// Writes the building when it is not there yet; returns its root file, or "" on failure.
inline std::string ensureBuilding(unsigned long elements, lumora::BuildingPlan* plan = 0)
{
    lumora::BuildingSpec spec;
    spec.elements = elements;
    const std::string dir = buildingFolder(elements);
    const std::string root = dir + "/building.tbm";
    if (plan)
        *plan = lumora::BuildingPlan::make(spec);
    if (std::filesystem::exists(root))
        return root;
    const auto start = std::chrono::steady_clock::now();
    lumora::BuildingReport report;
    std::string error;
    if (!lumora::writeBuilding(spec, dir, report, error))
    {
        std::cerr << "cannot write the building: " << error << std::endl;
        return "";
    }
    std::cout << lumora::summaryLine(report) << " in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s" << std::endl;
    return root;
}

} // namespace roombench

#endif

// Survey edits: every change of an open survey goes through editActive, which
// works on a copy and commits it whole or not at all; and the mode switches.

#include <algorithm>
#include <cmath>

#include "orvel/Workflow.hpp"
#include "AppSupport.hpp"
#include "orvel/ElectrodeGeometry.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/OutlierCorrection.hpp"
#include "orvel/SurveyPreparation.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app {

// Each call from editActive passes a fresh `claimed` set, so only other open surveys' files block
// a name. The edited survey's own file may be reused, since a survey is not compared with itself
// by id. Paths are compared in lexically normal form.
std::filesystem::path AppModel::correctedFile(const std::filesystem::path& folder, const Survey& survey,
                                              std::set<std::filesystem::path>& claimed) const {
    // Another open survey's file, or a file already given out in this batch, is
    // never overwritten: surveys of one base name get "-2", "-3", ... appended.
    auto taken = [&](const std::filesystem::path& file) {
        if (claimed.contains(file.lexically_normal())) return true;
        return std::any_of(surveys().begin(), surveys().end(), [&](const Survey& other) {
            return other.id != survey.id && other.source && other.source->lexically_normal() == file.lexically_normal();
        });
    };
    const std::string base = Workflow::currentDataBaseName(survey);
    std::filesystem::path file = folder / (base + "_corrected.kpr");
    // Example: if "base_corrected.kpr" and "base-2_corrected.kpr" are both taken, the file is
    // "base-3_corrected.kpr".
    for (int k = 2; taken(file); ++k) file = folder / (base + "-" + std::to_string(k) + "_corrected.kpr");
    claimed.insert(file.lexically_normal());
    return file;
}

// Does nothing while a run is going or when no survey is active. The edit works on a copy: a
// throw, or an edit that removes every measurement, reports an error and leaves the survey list
// unchanged.
void AppModel::editActive(bool deferSave, const std::function<void(Survey&)>& edit) {
    if (running() || !active()) return;
    const std::string id = active()->id;
    const auto position = std::find_if(surveys().begin(), surveys().end(), [&](const Survey& s) { return s.id == id; });
    if (position == surveys().end()) return;
    const std::size_t k = static_cast<std::size_t>(position - surveys().begin());

    Survey survey = surveys()[k];
    try {
        edit(survey);
    } catch (const std::exception& failure) {
        error.set(support::description(failure));
        return;
    }
    if (survey.measurements.empty()) {
        error.set("Operation would remove all measurements");
        return;
    }
    std::optional<std::filesystem::path> savedIn;
    // The file is written before the list is changed, so a failed write also leaves the open
    // survey as it was.
    if (!deferSave) {
        try {
            const std::filesystem::path folder = output();
            std::filesystem::create_directories(folder);
            std::set<std::filesystem::path> claimed;
            const std::filesystem::path file = correctedFile(folder, survey, claimed);
            survey.writeKPR(file);
            survey.source = file;
            savedIn = folder;
        } catch (const std::exception& failure) {
            error.set(support::description(failure));
            return;
        }
        // Later output goes to the folder the corrected file was saved in.
        outputOverride.set(savedIn);
        appendLog("\nCorrected data saved to: " + survey.source->string() + "\n");
    }
    // After the commit, the data figure is fitted to the edited survey and its revision is raised.
    // The inversion session and the automatic correction are dropped because they refer to the
    // data before the edit.
    surveys.edit([&](std::vector<Survey>& list) { list[k] = survey; });
    configureDataPlot(survey);
    setPlotType(PlotType::Observed);
    surveyRevisions[survey.id] += 1;
    normalInversionSession.reset();
    activeAutomaticCorrection.reset();
    // editedSurveys lists surveys whose edits are not yet saved to a file; a save now removes the
    // survey from it.
    if (deferSave) {
        editedSurveys.insert(survey.id);
    } else {
        editedSurveys.erase(survey.id);
    }
}

void AppModel::errorFloor(double percent) {
    editActive(false, [percent](Survey& survey) {
        // Only raises errors. Example: resistance −2, error 0.01, 3 % → max(0.01, 0.06) = 0.06.
        for (Measurement& m : survey.measurements) m.error = std::max(m.error, percent * std::abs(m.resistance) / 100);
    });
}

void AppModel::filter(double min, double max) {
    editActive(false, [min, max](Survey& survey) {
        std::vector<Measurement> kept;
        for (const Measurement& m : survey.measurements) {
            // Apparent resistivity uses the measurement's stored geometric factor, else the factor
            // from its electrodes. Both limits are inclusive.
            const double k = m.geometricFactor ? *m.geometricFactor : survey.factor(m.electrodes);
            const double rho = m.resistance * k;
            if (rho >= min && rho <= max) kept.push_back(m);
        }
        survey.measurements = std::move(kept);
    });
}

void AppModel::filterDepth(double min, double max) {
    editActive(false, [min, max](Survey& survey) {
        std::vector<Measurement> kept;
        for (const Measurement& m : survey.measurements) {
            const double z = survey.pseudo(m).z;
            if (z >= min && z <= max) kept.push_back(m);
        }
        survey.measurements = std::move(kept);
    });
}

// Electrode numbers start at 1; an invalid one throws, which editActive reports. Measurements that
// use the electrode are removed before the indices above it are lowered by one, so no remaining
// index refers to the removed one. Example: removing 3 (k = 2) turns index 4 into 3.
void AppModel::removeElectrode(int number) {
    editActive(false, [number](Survey& survey) {
        const int k = number - 1;
        if (k < 0 || k >= static_cast<int>(survey.electrodes.size())) throw EngineError("Invalid electrode");
        std::erase_if(survey.measurements, [k](const Measurement& m) {
            return std::find(m.electrodes.begin(), m.electrodes.end(), k) != m.electrodes.end();
        });
        const Point removed = survey.electrodes[static_cast<std::size_t>(k)];
        survey.electrodes.erase(survey.electrodes.begin() + k);
        // Topography points exactly at the removed electrode's coordinates are dropped too.
        std::erase_if(survey.topography, [&](const Point& p) { return p.x == removed.x && p.z == removed.z; });
        for (Measurement& m : survey.measurements) {
            for (int& index : m.electrodes) {
                if (index > k) --index;
            }
        }
    });
}

void AppModel::flattenData(double tolerance, double errorPercent) {
    editActive(false, [=](Survey& survey) { survey = DataTools::flatten(survey, tolerance, errorPercent); });
}

// Asks for a DAT or KPR file; a cancelled choice or a read failure gives none, and a failure is
// reported.
std::optional<Survey> AppModel::chooseSecondSurvey() {
    const std::vector<std::filesystem::path> chosen = choose({"dat", "kpr"});
    if (chosen.empty()) return std::nullopt;
    try {
        return Survey::read(chosen.front(), 3.0);
    } catch (const std::exception& failure) {
        error.set(support::description(failure));
        return std::nullopt;
    }
}

void AppModel::appendData(int first) {
    const std::optional<Survey> additional = chooseSecondSurvey();
    if (!additional) return;
    // The second survey is chosen and read before editActive, so cancelling it leaves the active
    // survey untouched.
    editActive(false, [&](Survey& survey) { survey = DataTools::append(survey, *additional, first); });
}

void AppModel::correctData(double tolerance, double errorPercent) {
    const std::optional<Survey> reference = chooseSecondSurvey();
    if (!reference) return;
    editActive(false, [&](Survey& survey) {
        survey = DataTools::automaticCorrection(survey, *reference, tolerance, errorPercent);
    });
}

void AppModel::correctTerrain(bool utm) {
    const std::vector<std::filesystem::path> chosen = choose({utm ? "csv" : "trn"});
    if (chosen.empty()) return;
    const std::filesystem::path file = chosen.front();
    // A UTM correction is saved by the next calculation run, a terrain correction at once.
    editActive(utm, [&](Survey& survey) {
        survey = utm ? DataTools::applyUTM(survey, file) : DataTools::applyTerrain(survey, file);
    });
}

bool AppModel::pciEnabled() const {
    const SolverSettings& s = settings();
    return s.mode == WorkflowMode::pci || (s.mode == WorkflowMode::timeLapse && s.initialPCI);
}

// In time-lapse mode only the flag of its initial PCI run flips; otherwise the mode switches
// between PCI and normal.
void AppModel::togglePCI() {
    settings.edit([](SolverSettings& s) {
        if (s.mode == WorkflowMode::timeLapse) {
            s.initialPCI = !s.initialPCI;
        } else {
            s.mode = s.mode == WorkflowMode::pci ? WorkflowMode::normal : WorkflowMode::pci;
        }
    });
}

// Entering time-lapse records whether PCI was on, and leaving restores it, so two toggles return
// to the starting mode.
void AppModel::toggleTimeLapse() {
    settings.edit([](SolverSettings& s) {
        if (s.mode == WorkflowMode::timeLapse) {
            s.mode = s.initialPCI ? WorkflowMode::pci : WorkflowMode::normal;
        } else {
            s.initialPCI = s.mode == WorkflowMode::pci;
            s.mode = WorkflowMode::timeLapse;
        }
    });
}

}  // namespace orvel::app

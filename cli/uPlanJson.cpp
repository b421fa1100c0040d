#include "uPlanJson.h"

#include "uCommonUtils.h"
#include "uRestorePlanText.h"
#include "uTextConvert.h"

using nlohmann::ordered_json;

namespace {

ordered_json Time(TDateTime value)
{
    if (value == 0)
        return nullptr;
    return PlanTimeText(value);
}

ordered_json StepToJson(const TPlanStep& step)
{
    ordered_json j;
    j["kind"] = PlanStepKindName(step.Kind);
    j["position"] = step.Position;
    j["files"] = ordered_json::array();
    for (const std::string& file : step.Files)
        j["files"].push_back(Utf8OrEscapes(file));
    j["first_lsn"] = ToString(step.FirstLSN);
    j["last_lsn"] = ToString(step.LastLSN);
    j["start"] = Time(step.Start);
    j["finish"] = Time(step.Finish);
    j["copy_only"] = step.CopyOnly;
    j["password"] = step.HasPassword;
    j["stop_at"] = step.StopAt ? Time(*step.StopAt) : ordered_json(nullptr);
    j["media_password"] = step.MediaPassword;
    j["compressed"] = step.Compressed;
    return j;
}

ordered_json DatabaseToJson(const TDatabasePlan& plan)
{
    ordered_json j;
    j["name"] = Utf16ToUtf8(plan.Name);
    j["server"] = Utf8OrEscapes(plan.Server);
    j["binding_id"] = GuidText(plan.BindingID);
    j["recovery_model"] = plan.RecoveryModel;
    j["target"] = {{"time", plan.TargetTime ? Time(*plan.TargetTime) : ordered_json(nullptr)},
                   {"lsn", plan.TargetTime ? ordered_json(nullptr) : ordered_json(ToString(plan.TargetLSN))}};
    j["complete"] = plan.Complete;
    if (plan.Steps.empty())
        j["restores_to"] = nullptr;
    else
        j["restores_to"] = {
            {"lsn", plan.RestoresToLSN ? ordered_json(ToString(*plan.RestoresToLSN)) : ordered_json(nullptr)},
            {"time", Time(plan.RestoresToTime)}};
    j["steps"] = ordered_json::array();
    for (const TPlanStep& step : plan.Steps)
        j["steps"].push_back(StepToJson(step));
    j["findings"] = ordered_json::array();
    for (const TPlanFinding& finding : plan.Findings)
        j["findings"].push_back({{"severity", FindingSeverityName(finding.Severity)},
                                 {"code", finding.Code},
                                 {"message", Utf8OrEscapes(finding.Message)}});
    j["unused"] = ordered_json::array();
    for (const TPlanUnused& unused : plan.Unused)
        j["unused"].push_back({{"file", Utf8OrEscapes(unused.File)},
                               {"position", unused.Position},
                               {"reason", Utf8OrEscapes(unused.Reason)}});
    return j;
}

}  // namespace

ordered_json RestorePlansToJson(const TRestorePlans& plans)
{
    ordered_json j;
    j["databases"] = ordered_json::array();
    for (const TDatabasePlan& plan : plans.Databases)
        j["databases"].push_back(DatabaseToJson(plan));
    j["skipped"] = ordered_json::array();
    for (const TPlanSkipped& skipped : plans.Skipped)
        j["skipped"].push_back(
            {{"file", Utf8OrEscapes(skipped.File)}, {"reason", Utf8OrEscapes(skipped.Reason)}});
    return j;
}

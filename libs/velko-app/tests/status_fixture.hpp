/*
 * Gives overview tests a machine whose simulators are found the way the application finds them,
 * through UserCfg.opt files written under a temporary Local and Roaming pair. StatusTest points
 * the environment variables there, keeps settings, fakes, caches and the HTTP agent as members,
 * and bundles them into OverviewServices for each build_overview call. A test adds installations
 * and changes settings or fakes, then calls overview for the simulator it checks.
 */
#pragma once
// A machine with simulators installed by the discovery rules (UserCfg.opt files naming their
// package folders), a content source folder, and fake process and volume tables.

#include "app_fixture.hpp"
#include "content_fixture.hpp"

#include "velko/app/catalogue.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/overview.hpp"
#include "velko/app/settings.hpp"
#include "velko/platform/processes.hpp"
#include "velko/platform/volumes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velko::app::testing {

// Pids run from 100 in the order of names.
class FakeProcesses final : public platform::ProcessTable {
public:
    std::vector<std::string> names;
    std::vector<platform::ProcessInfo> snapshot() const override
    {
        std::vector<platform::ProcessInfo> out;
        for (const auto& name : names) out.push_back({static_cast<int>(out.size()) + 100, name});
        return out;
    }
};

class FakeVolumes final : public platform::VolumeTable {
public:
    std::vector<std::pair<std::filesystem::path, uint64_t>> volumes;
    std::vector<std::filesystem::path> mount_points() const override
    {
        std::vector<std::filesystem::path> out;
        for (const auto& v : volumes) out.push_back(v.first);
        return out;
    }
    std::optional<uint64_t> available_bytes(const std::filesystem::path& mount) const override
    {
        for (const auto& v : volumes)
            if (v.first == mount) return v.second;
        // A mount that isn't listed has no known free space.
        return std::nullopt;
    }
};

class StatusTest : public ::testing::Test {
public:
    StatusTest()
    {
        // Discovery then looks for UserCfg.opt files only inside the temporary folder.
        machine.variables["LOCALAPPDATA"] = (root() / "Local").string();
        machine.variables["APPDATA"] = (root() / "Roaming").string();
        settings = default_settings(publisher.source());
    }

    std::filesystem::path root() const { return machine.temp.path(); }

    // A detected installation whose UserCfg.opt names `packages` under the machine's folder; its
    // Community folder is made when `community` is set. Answers the Community folder.
    std::filesystem::path add_install(Sim sim, Edition edition, const std::string& packages, bool community = true)
    {
        const bool is2024 = sim == Sim::msfs2024;
        // The store edition's UserCfg.opt lies under Local by package name, the other editions'
        // under Roaming.
        const std::filesystem::path cfg =
            edition == Edition::store
                ? install::user_cfg_path(root() / "Local", is2024 ? "Microsoft.Limitless_8wekyb3d8bbwe"
                                                                  : "Microsoft.FlightSimulator_8wekyb3d8bbwe")
                : root() / "Roaming" / (is2024 ? "Microsoft Flight Simulator 2024" : "Microsoft Flight Simulator") /
                      "UserCfg.opt";
        const std::filesystem::path folder = root() / packages;
        // The folder is written in quotes, so paths holding spaces still read whole.
        install::testing::write_bytes(cfg, "InstalledPackagesPath \"" + folder.string() + "\"\n");
        if (community) std::filesystem::create_directories(folder / "Community");
        // Answered even when the Community folder wasn't made.
        return folder / "Community";
    }

    OverviewServices services() { return {env, processes, volumes, last_seen, caches, agent}; }

    Overview overview(Sim sim, const std::set<std::string>& choices = {}, bool fresh = false)
    {
        // The member env was taken before the constructor set the variables, so it is taken again
        // here before each build.
        env = machine.env();
        return build_overview(sim, settings, choices, "1.0.1", fresh, services());
    }

    // at throws std::out_of_range when the overview lists fewer addons.
    const AddonOverview& base(const Overview& o) { return o.addons.at(0); }
    const AddonOverview& injector(const Overview& o) { return o.addons.at(1); }

    FakeMachine machine;
    AppEnvironment env = machine.env();
    // Declared after machine, since its folder comes from machine's temp path.
    Publisher publisher{root() / "content"};
    Settings settings;
    FakeProcesses processes;
    FakeVolumes volumes;
    InjectorLastSeen last_seen;
    OverviewCaches caches;
    install::HttpAgent agent;
};

} // namespace velko::app::testing

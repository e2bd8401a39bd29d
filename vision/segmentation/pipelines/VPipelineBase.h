#pragma once
// VPipelineBase: a vision application built from pipeline components. A
// pipeline is itself a component (element 0 of its list after a load); it
// writes and reads the whole list as one XML file, runs, trains and applies
// itself, and searches hyper-parameters of the registered components with
// the optimiser, keeping the scores of the last run.
//
// The components in the list are not owned here: the derived pipeline owns
// those it builds and takes over those that load reads.

#include "vision/segmentation/pipelines/VPipelineResults.h"

#include "vision/core/text/VString.h"
#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/optimise/VOptControl.h"

#include <vector>

namespace TavikVisionLib {

class VPipelineBase : public VPipelineComponentBase {
public:
    VPipelineBase();
    VPipelineBase(const VPipelineBase&) = delete;
    VPipelineBase& operator=(const VPipelineBase&) = delete;
    ~VPipelineBase() override;

    VString inq_name() const override;
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }

    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    virtual bool train() { return true; }
    // Whether any component needs training.
    virtual bool needs_training() = 0;
    virtual VPipelineResults run() = 0;
    virtual VPipelineResults apply() { return run(); }
    // Evaluates the candidates the optimiser proposes, saving the best ones
    // (and, when asked, every one) into the results folder.
    virtual bool optimise();
    // True when every component element was read.
    virtual bool load(const VString& file_name, bool with_params);
    virtual bool save(const VString& file_name);
    // Builds the components for one chosen value per option group.
    virtual bool configure_interactively(const std::vector<VString>& chosen) = 0;
    virtual bool write_config_file(const VString& file_name, const std::vector<VString>& chosen);
    virtual bool write_opt_config_file(const VString& file_name, const std::vector<VString>& chosen);
    // Fills the option groups offered when a configuration is made.
    virtual void define_options() = 0;

    // Appends the component and registers its optimisable object; the
    // registration's result.
    bool add_component(VPipelineComponentBase* component);
    void add_option_group(const VString& group_name, const std::vector<VString>& values);
    // Forgets the option groups and the components (not deleted).
    void clear();

    // The command-line driver: argument 0 is the mode, argument 1 the XML
    // file, further arguments the chosen option values. Every problem is
    // reported, most with the usage text after it. False when the command
    // failed (a tool then exits non-zero); a failed training writes nothing.
    bool parse_command_line_arguments(const std::vector<VString>& args);
    void train_called(const std::vector<VString>& args);
    void config_called(const std::vector<VString>& args);
    void opt_config_called(const std::vector<VString>& args);
    void opt_called(const std::vector<VString>& args);
    void run_called(const std::vector<VString>& args);
    void apply_called(const std::vector<VString>& args);
    void print_usage();
    // One value per option group, each among the group's allowed values.
    bool options_valid(const std::vector<VString>& chosen) const;
    // One console menu per option group (answers read from the standard
    // input); the answers in group order.
    std::vector<VString> ask_options() const;

    const std::vector<VPipelineComponentBase*>& inq_components() const { return components; }
    VOptControl& inq_opt_control() { return opt_control; }
    const VPipelineResults& inq_results() const { return results; }
    const std::vector<VString>& inq_option_names() const { return option_names; }
    const std::vector<std::vector<VString>>& inq_option_values() const { return option_values; }
    VString inq_configuration_file() const { return configuration_file; }
    void set_configuration_file(const VString& file_name) { configuration_file = file_name; }
    VString inq_results_directory() const { return results_directory; }
    void set_results_directory(const VString& directory) { results_directory = directory; }
    bool is_save_all_candidates() const { return save_all_candidates; }
    void set_save_all_candidates(bool flag) { save_all_candidates = flag; }

protected:
    std::vector<VPipelineComponentBase*> components;
    VOptControl opt_control;
    VString configuration_file;
    VString results_directory = "./";
    std::vector<VString> option_names;
    std::vector<std::vector<VString>> option_values;
    bool save_all_candidates = false;
    VPipelineResults results;
    // Set by a mode of the command-line driver that failed.
    bool command_failed = false;

private:
    // "number_of_components" and the configuration element of every
    // component, under a root of the given name.
    VXmlNode write_components(VXmlDoc* destination, const VString& root_name, int no_components) const;
    bool load_pipeline(VXmlNode root, bool with_params);
    bool load_optimisation(VXmlNode root, int no_components);
    // The argument count and extension tests shared by the file modes; the
    // handler's name starts each report.
    bool check_file_arguments(const std::vector<VString>& args, const char* handler, bool exact_count,
                              const char* extension_end);
    // The chosen values of a configuration mode: those given, else asked.
    std::vector<VString> chosen_options(const std::vector<VString>& args) const;
    void write_configuration(const std::vector<VString>& args, const char* handler, bool for_optimising);
    void run_or_apply(const std::vector<VString>& args, const char* handler, bool applying);
};

} // namespace TavikVisionLib

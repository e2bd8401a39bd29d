#pragma once
// Fixtures of the hyper-parameter search tests: a temporary working
// directory (the search logs are written there), search ranges made from
// candidate counts, and objects whose parameters the tests define.
#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/optimise/VOptSearchRange.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Runs each test inside a fresh temporary directory.
class OptSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // The search logs ("OLog_*.txt") in the working directory.
    QStringList search_logs() const
    {
        return QDir(dir.path()).entryList(QStringList() << "OLog_*.txt", QDir::Files);
    }

    static QByteArray bytes_of(const QString& file_name)
    {
        QFile f(file_name);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

private:
    QTemporaryDir dir;
    QString previous;
};

struct DimensionShape {
    int values;
    bool quantitative;
};

// Dimensions of 1 to values, step 1, named "d0", "d1", ...
inline std::vector<TavikVisionLib::VOptSearchRange> make_ranges(const std::vector<DimensionShape>& shapes)
{
    std::vector<TavikVisionLib::VOptSearchRange> ranges;
    for (size_t i = 0; i < shapes.size(); ++i) {
        TavikVisionLib::VOptSearchRange r;
        r.name = TavikVisionLib::VString("d%d", int(i));
        r.lower = 1.0;
        r.upper = double(shapes[i].values);
        r.step = 1.0;
        r.quantitative = shapes[i].quantitative;
        ranges.push_back(r);
    }
    return ranges;
}

inline std::vector<double> point_of(const double* p, int n) { return std::vector<double>(p, p + n); }

// A component whose parameters are numbers: parameter j is named
// "<name>_p<j>" and offers the candidates 10 x j + 1, 10 x j + 2, ... up to
// counts[j] of them, with the initial value given. SetOptParameters copies
// the current candidates into applied; validity is a predicate of them.
class GridObject : public TavikVisionLib::VOptObject {
public:
    GridObject(const char* object_name, std::vector<int> counts, std::vector<double> initial = {})
        : object_label(object_name), candidate_counts(std::move(counts)), initial_values(std::move(initial))
    {
        applied.assign(candidate_counts.size(), 0.0);
    }

    TavikVisionLib::VString inq_name() const override { return TavikVisionLib::VString(object_label.c_str()); }
    int inq_no_opt_parameters() const override { return int(candidate_counts.size()); }
    bool SetOptParameters() override
    {
        ++applications;
        for (size_t j = 0; j < parameters.size(); ++j)
            parameters[j].inq_value(applied[j]);
        return true;
    }
    bool is_valid_opt_parameters() const override
    {
        ++validity_checks;
        return !valid || valid(applied);
    }
    bool define_opt_parameters() override
    {
        ++definitions;
        for (size_t j = 0; j < parameters.size() && j < candidate_counts.size(); ++j) {
            std::vector<double> values;
            for (int k = 1; k <= candidate_counts[j]; ++k)
                values.push_back(10.0 * double(j) + double(k));
            const double initial = j < initial_values.size() ? initial_values[j] : values.front();
            parameters[j].set_values(TavikVisionLib::VString("%s_p%d", object_label.c_str(), int(j)),
                                     TavikVisionLib::VArray(values), initial);
        }
        return true;
    }

    std::string object_label;
    std::vector<int> candidate_counts;
    std::vector<double> initial_values;
    std::vector<double> applied;
    std::function<bool(const std::vector<double>&)> valid;
    int applications = 0;
    mutable int validity_checks = 0;
    int definitions = 0;
};

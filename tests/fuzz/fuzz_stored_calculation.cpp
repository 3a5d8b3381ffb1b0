// Stored formula entries: Calculation::FromDictionary over any JSON value, read the way the
// preferences store reads it (numbers keep their kind) and the way Qt reads it. The answer is null
// or a calculation, never a crash; a calculation's own stored form reads back as the same
// calculation, and it runs without anything escaping its guard.
#include "FuzzSupport.h"
#include "calc/Calculation.h"
#include "support/PreferencesManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <cstdint>

namespace {

void Exercise(const QVariant& stored) {
    QString error;
    const std::unique_ptr<Calculation> calculation = Calculation::FromDictionary(stored, &error);
    if (!calculation) {
        FuzzSupport::Check(!error.isEmpty(), "a refused entry has no reason", FuzzSupport::Describe(stored));
        return;
    }
    const QVariantMap form = calculation->AsDictionary();
    const std::unique_ptr<Calculation> again = Calculation::FromDictionary(form);
    FuzzSupport::Check(again != nullptr, "a calculation's own stored form is refused",
                       FuzzSupport::Describe(form));
    FuzzSupport::Check(FuzzSupport::SameValue(again->AsDictionary(), form),
                       "a calculation's stored form reads back as another calculation",
                       FuzzSupport::Describe(form) + QStringLiteral("\nbecame\n") +
                           FuzzSupport::Describe(again->AsDictionary()));
    FuzzSupport::Check(again->Formula() == calculation->Formula() &&
                           again->ResultUnits == calculation->ResultUnits,
                       "formula or units changed in the stored form");
    const QStringList keywords = Calculation::PossibleTypes();
    for (const QString& keyword : keywords)
        calculation->SetValue(keyword, NullableSingle(1.0f));
    const float result = calculation->Run();
    if (calculation->ResultIsValid())
        FuzzSupport::Check(std::isfinite(result), "a valid result is not finite", calculation->Formula());
}

// The value itself, each member, and each member's member: the shape of "Stored Calculations"
// (serial number, then "Threshold", "Output Voltage" and "Output Current").
void ExerciseNested(const QVariant& value, int depth) {
    Exercise(value);
    if (depth == 0 || value.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        ExerciseNested(it.value(), depth - 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));

    // As the preferences store reads it: an object, numbers keeping their kind.
    if (const std::optional<QVariantMap> object = PreferencesManager::ParseJsonObject(text))
        ExerciseNested(*object, 2);

    // Any JSON value, scalars included, as Qt reads it; also handed over as a QJsonObject.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
    if (document.isArray() && document.array().size() == 1) {
        const QJsonValue value = document.array().at(0);
        ExerciseNested(value.toVariant(), 2);
        if (value.isObject())
            Exercise(QVariant::fromValue(value.toObject()));
    }
    return 0;
}

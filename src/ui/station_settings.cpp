/*
 * Maps each field of the station's set-up to a QSettings key and back. Load and Save share the
 * keys below, so a changed key loses the value users have stored under it. Both open a default
 * QSettings, so the application's and organization's names must be set before either is called.
 */
#include "station_settings.h"

#include <QSettings>

namespace {

constexpr char kSettingsSlots[] = "station/slots";
constexpr char kSettingsImages[] = "station/images";
// Before there could be several images: the one image.
constexpr char kSettingsImage[] = "station/image";
constexpr char kSettingsProfile[] = "station/profile";
constexpr char kSettingsRecord[] = "station/record";
constexpr char kSettingsBeep[] = "station/beep";
constexpr char kSettingsSettle[] = "station/settle";
constexpr char kSettingsOperator[] = "station/operator";
constexpr char kSettingsStationName[] = "station/station_name";
constexpr char kSettingsJournal[] = "station/journal";
constexpr char kSettingsGeometry[] = "station/geometry";

}  // namespace

namespace {

QStringList ImagePaths(const QSettings& settings) {
    // The key's presence decides, not its content: a saved empty list stays empty instead of
    // falling back to the single image.
    if (settings.contains(kSettingsImages)) return settings.value(kSettingsImages).toStringList();
    const QString image = settings.value(kSettingsImage).toString();
    return image.isEmpty() ? QStringList() : QStringList{image};
}

}  // namespace

StationSettings StationSettings::Load(double settleSeconds) {
    const QSettings settings;
    // A missing key converts to an empty value; beep and the settle time pass a default, as they
    // would otherwise become false and 0. A stored 0 stays 0.
    return {.geometry = settings.value(kSettingsGeometry).toByteArray(),
            .beep = settings.value(kSettingsBeep, true).toBool(),
            .settleSeconds = settings.value(kSettingsSettle, settleSeconds).toDouble(),
            .operatorName = settings.value(kSettingsOperator).toString(),
            .stationName = settings.value(kSettingsStationName).toString(),
            .journalPath = settings.value(kSettingsJournal).toString(),
            .profilePath = settings.value(kSettingsProfile).toString(),
            .slotTexts = settings.value(kSettingsSlots).toStringList(),
            .imagePaths = ImagePaths(settings),
            .recordPath = settings.value(kSettingsRecord).toString()};
}

void StationSettings::Save() const {
    QSettings settings;
    settings.setValue(kSettingsGeometry, geometry);
    settings.setValue(kSettingsBeep, beep);
    settings.setValue(kSettingsSettle, settleSeconds);
    settings.setValue(kSettingsOperator, operatorName);
    settings.setValue(kSettingsStationName, stationName);
    settings.setValue(kSettingsJournal, journalPath);
    settings.setValue(kSettingsProfile, profilePath);
    settings.setValue(kSettingsSlots, slotTexts);
    settings.setValue(kSettingsImages, imagePaths);
    // ImagePaths no longer reads this key once the list exists, so it would only keep a stale
    // path.
    settings.remove(kSettingsImage);
    settings.setValue(kSettingsRecord, recordPath);
}

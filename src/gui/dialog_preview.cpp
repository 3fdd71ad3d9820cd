// What the dialog's preview pane shows: the files of a scene baked before as soon as it is
// loaded, the records of each run that completed, and the light the user chose.
#include <QComboBox>
#include <QFile>
#include <exception>
#include <optional>

#include "preview_pane.h"
#include "preview_source.h"
#include "render/environment_light.h"
#include "shell_state.h"
#include "vellordin_dlg.h"

namespace vellordin {

void CVellordinDlg::PreviewLoadedScene() {
  // A scene baked before shows at once. Files that are missing or do not fit are no error
  // here, only no preview: the next bake writes them. What is read into the records is
  // overwritten by that bake too.
  const std::optional<RecordedBake> recorded = LoadedSceneManifest();
  m_preview->SetScene(PreviewOfFiles(*g_currentScene, m_comboTexels->currentData().toInt() > 0,
                                     recorded ? &recorded->files : nullptr));
}

void CVellordinDlg::PreviewRun(ComputeOutcome outcome) {
  // A window going away draws nothing more. A run that stopped short leaves records and files
  // that may no longer agree with each other or with the picture shown: no preview then. The
  // scene is set while the pane is still disabled, so enabling it draws once, the new one.
  if (!closing_.load() && outcome != ComputeOutcome::kNoScene) {
    // The run's manifest says which meshes it gave a texture. One of other options is an
    // earlier run's, left where this run could not write its own.
    std::optional<RecordedBake> recorded =
        outcome == ComputeOutcome::kComplete ? LoadedSceneManifest() : std::nullopt;
    if (recorded && (recorded->output.bands != runOutput_.bands ||
                     recorded->output.float32 != runOutput_.float32 ||
                     recorded->output.format != runOutput_.format)) {
      recorded.reset();
    }
    m_preview->SetScene(outcome == ComputeOutcome::kComplete && g_currentScene
                            ? PreviewOfBake(*g_currentScene, runOutput_, runTexels_,
                                            recorded ? &recorded->files : nullptr)
                            : nullptr);
  }
}

std::optional<RecordedBake> CVellordinDlg::LoadedSceneManifest() const {
  if (loadedScenePath_.isEmpty()) return std::nullopt;
  const QString path = ManifestPathFor(loadedScenePath_);
  if (!QFile::exists(path)) return std::nullopt;
  try {
    return ReadManifest(QFile::encodeName(path).toStdString());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CVellordinDlg::OnLightChosen(int index) {
  const QString name = m_comboLight->itemData(index).toString();
  // The chooser offers the presets only, so no image is read here and nothing can fail.
  if (const std::optional<EnvironmentLight> light = LightPresetNamed(name.toStdString())) {
    m_preview->SetLight(*light);
  }
}

}  // namespace vellordin

// Which scene the dialog bakes: the file Browse chose, read again when a box that decides how it
// is read changes, the up axis chosen for it, and where its bake manifest lies.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <exception>

#include "preview_pane.h"
#include "shell_state.h"
#include "vellordin_dlg.h"

namespace vellordin {

void CVellordinDlg::OnBrowse() {
  // The scene a computation works on must not change under it.
  if (IsComputing()) return;
  const QString path = fileChooser_ ? fileChooser_(this) : QFileDialog::getOpenFileName(this);
  if (path.isEmpty()) return;
  browsedScenePath_ = path;
  LoadBrowsedScene(true);
}

void CVellordinDlg::LoadBrowsedScene(bool justBrowsed) {
  // The box may have been edited since Browse: show which file is read now.
  m_editScenePath->setText(browsedScenePath_);
  SceneLoadOptions load;
  load.faces = m_checkAnyFaces->isChecked() ? FaceRule::kAny : FaceRule::kQuads;
  load.materials = m_checkMaterials->isChecked();

  g_currentScene.reset();
  loadedScenePath_.clear();
  m_preview->SetScene(nullptr);
  try {
    g_currentScene = LoadScene(QFile::encodeName(browsedScenePath_).toStdString(), load);
  } catch (const std::exception& error) {
    // InputError names the file and the line; anything else still must not pass silently.
    AppendLog("Unable to load scene file - " + std::string(error.what()) + "\r\n");
    return;
  }
  loadedScenePath_ = browsedScenePath_;
  loadedFaces_ = load.faces;
  loadedMaterials_ = load.materials;
  if (justBrowsed) {
    m_comboUp->setCurrentIndex(m_comboUp->findData(
        static_cast<int>(DefaultUpAxis(QFile::encodeName(loadedScenePath_).toStdString()))));
  }
  for (const std::string& warning : g_currentScene->warnings) {
    AppendLog("Warning - " + warning + "\r\n");
  }
  PreviewLoadedScene();
}

UpAxis CVellordinDlg::ChosenUp() const {
  return static_cast<UpAxis>(m_comboUp->currentData().toInt());
}

QString CVellordinDlg::ManifestPathFor(const QString& scenePath) {
  const qsizetype nameStart = scenePath.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype dot = scenePath.lastIndexOf(QLatin1Char('.'));
  qsizetype stemEnd = scenePath.size();
  // Leading dots make a name hidden; they do not start an extension (".scene" has none).
  for (qsizetype i = nameStart; i < dot; ++i) {
    if (scenePath[i] != QLatin1Char('.')) {
      stemEnd = dot;
      break;
    }
  }
  return scenePath.left(stemEnd) + QStringLiteral(".bake.json");
}

}  // namespace vellordin

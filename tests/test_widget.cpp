// The widget: its layout at several font DPIs and fonts, how it draws the
// control and passes the user's actions on, the order of its signals, the
// reference box, and the Qt dialogs in Portuguese. Offscreen, on real files,
// with scripted answers.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

// moc reads only ASCII identifiers; these headers use accented ones.
#ifndef Q_MOC_RUN
#include "database/sqlite/recordset.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "widgets/escolha_banco.h"
#include "widgets/janela_principal.h"
#include "widgets/orlan_widget.h"
#include "widgets/qt_dialogs.h"
#include "widgets/traducao_qt.h"
#endif

using namespace orlan;

namespace {

const QString kCfop = QStringLiteral("CFOP|5102|100|100|18|0|0|0|0|0|0");

// Two taxpayers, three returns; listed in the order of the IE's last digit.
QByteArray Amostra() {
  return test::ArquivoPrf({test::LinhaContribuinte("110042490114", "Comércio Alfa Ltda"), test::LinhaQur("110042490114", "01", "03/2006"), kCfop,
              test::LinhaQur("110042490114", "01", "04/2006"), kCfop, test::LinhaContribuinte("220000000225", "Beta S/A"),
              test::LinhaQur("220000000225", "02", "03/2006", "04/2006"), kCfop});
}

template <typename T>
T* Filho(QWidget& w, const QString& name) {
  T* child = w.findChild<T*>(name);
  if (child == nullptr) qFatal("no child %s", qPrintable(name));
  return child;
}

// Runs `act` on the first modal dialog of type T once it is shown; a dialog
// that `act` left open (a failed check) is rejected, so the test goes on.
template <typename T>
void QuandoAbrir(std::function<void(T*)> act) {
  QTimer::singleShot(10, [act] {
    if (T* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      act(w);
      if (w->isVisible()) w->reject();
    } else {
      QuandoAbrir<T>(act);
    }
  });
}

}  // namespace

class TestWidget : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void controlsAndTabOrder();
  void layoutFitsText();
  void layoutFitsTextAtEveryDpiAndFont_data();
  void layoutFitsTextAtEveryDpiAndFont();
  void listAfterCheckRun();
  void controlEventsBecomeSignals();
  void referenceBoxMaskAndNotifications();
  void messageBoxAnswersAndCheckBox();
  void databaseChoiceCheckedBeforeTaken();
  void fileDialogEntriesAndCancel();
  void windowKeepsItsListAndTellsTheYearLimit();
  void windowWithoutDatabaseAndItsStatusBar();
  void windowListsImportsAndRestoresAReplacedOne();

 private:
  // Picks `file` through "..." and gives back the log of that click.
  QStringList Selecionar(const QString& file);

  QTemporaryDir dir_;
  QString db_path_;
  QString amostra_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<OrlanWidget> widget_;
  QStringList log_;
};

void TestWidget::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(UsarPortuguêsDoBrasil());
  test::IsolateSettings(dir_.filePath("settings"));
  amostra_ = dir_.filePath("amostra.prf");
  test::WriteFile(amostra_, Amostra());
}

void TestWidget::init() {
  static int n = 0;
  db_path_ = dir_.filePath(QStringLiteral("atual%1.db").arg(++n));
  test::CreateCurrentDatabase(db_path_);
  test::WriteDbAtual(db_path_);
  dialogs_ = std::make_unique<ScriptedDialogs>();
  widget_ = std::make_unique<OrlanWidget>(dialogs_.get());
  widget_->control().setPastaComponente(dir_.filePath(QStringLiteral("componente%1").arg(n)));
  log_.clear();
  OrlanWidget* w = widget_.get();
  auto registrar = [this](const char* name) { return [this, name] { log_ << QString::fromLatin1(name); }; };
  connect(w, &OrlanWidget::Fechar, this, registrar("Fechar"));
  connect(w, &OrlanWidget::IniciouLeitura, this, registrar("IniciouLeitura"));
  connect(w, &OrlanWidget::NoMeio, this, registrar("NoMeio"));
  connect(w, &OrlanWidget::FinalizouLeitura, this, registrar("FinalizouLeitura"));
  connect(w, &OrlanWidget::IniciouImportacao, this, registrar("IniciouImportacao"));
  connect(w, &OrlanWidget::FinalizouImportacao, this, registrar("FinalizouImportacao"));
  connect(w, &OrlanWidget::acaoConcluida, this, registrar("acaoConcluida"));
  // A message's place among the signals; its words are the control's.
  dialogs_->setObserver([this](const MessageRequest&) { log_ << QStringLiteral("msg"); });
  widget_->show();
  QVERIFY(QTest::qWaitForWindowExposed(widget_.get()));
}

void TestWidget::cleanup() {
  widget_.reset();
  dialogs_.reset();
}

QStringList TestWidget::Selecionar(const QString& file) {
  log_.clear();
  dialogs_->queueFile(file);
  QTest::mouseClick(Filho<QPushButton>(*widget_, "butSelecionarArquivo"), Qt::LeftButton);
  return log_;
}

void TestWidget::controlsAndTabOrder() {
  struct Linha {
    const char* name;
    const char* kind;
    QString caption;
  };
  const QList<Linha> table = {
      {"Label1", "QLabel", "Importar do arquivo pré-formatado:"},
      {"txtArqPre", "QLineEdit", ""},
      {"butSelecionarArquivo", "QPushButton", "..."},
      {"LblReferência", "QLabel", "Referência:"},
      {"txtRef", "QLineEdit", "__/____"},
      {"ListViewQURs", "QTreeWidget", ""},
      {"butImportar", "QPushButton", "Importar"},
      {"cmdFim", "QPushButton", "&Fechar"},
  };
  for (const Linha& l : table) {
    QWidget* w = widget_->findChild<QWidget*>(QString::fromUtf8(l.name));
    QVERIFY2(w != nullptr, l.name);
    QVERIFY2(w->inherits(l.kind), l.name);
    if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->text(), l.caption);
    if (auto* t = qobject_cast<QLabel*>(w)) QCOMPARE(t->text(), l.caption);
    if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->displayText(), l.caption);
    QVERIFY2(w->isEnabled(), l.name);
  }

  // When a named font is missing, what is drawn is still a sans-serif face.
  for (const char* nome : {"butSelecionarArquivo", "txtRef"}) {
    const QString drawn = QFontInfo(Filho<QWidget>(*widget_, nome)->font()).family();
    QVERIFY2(!drawn.contains("Serif") || drawn.contains("Sans"), qPrintable(drawn));
  }

  // Tab order: cmdFim, "...", txtArqPre, txtRef, the list, Importar, and round.
  const QStringList expected = {"butSelecionarArquivo", "txtArqPre", "txtRef", "ListViewQURs", "butImportar", "cmdFim"};
  QWidget* w = Filho<QWidget>(*widget_, "cmdFim");
  QStringList chain;
  while (chain.size() < expected.size()) {
    w = w->nextInFocusChain();
    if (w->parentWidget() == widget_.get() && (w->focusPolicy() & Qt::TabFocus)) chain << w->objectName();
    QVERIFY(chain.size() <= expected.size());
  }
  QCOMPARE(chain, expected);
  for (const char* label : {"Label1", "LblReferência"}) {
    QCOMPARE(Filho<QWidget>(*widget_, QString::fromUtf8(label))->focusPolicy(), Qt::NoFocus);
  }
}

// Checked here at the DPI and with the fonts this process has; the test
// below runs it again in child processes at other DPIs and fonts.
void TestWidget::layoutFitsText() {
  const int dpi = widget_->logicalDpiX();
  if (qEnvironmentVariableIsSet("ORLAN_TESTE_DPI")) QCOMPARE(dpi, qEnvironmentVariableIntValue("ORLAN_TESTE_DPI"));
  if (qEnvironmentVariableIsSet("ORLAN_TESTE_FONTE")) {
    const QString drawn = QFontInfo(Filho<QLabel>(*widget_, "Label1")->font()).family();
    QVERIFY2(drawn.startsWith(qEnvironmentVariable("ORLAN_TESTE_FONTE")), qPrintable(drawn));
  }
  QStyle* style = widget_->style();
  const int left = style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, widget_.get());
  const int right = style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, widget_.get());
  QVERIFY(left > 0 && right > 0);

  // Many returns of one taxpayer: enough for the vertical scroll bar.
  QStringList body{test::LinhaContribuinte("110042490114", "Comércio Alfa Ltda")};
  for (int m = 0; m < 48; ++m) {
    body << test::LinhaQur("110042490114", "01", QDate(2006, 1, 1).addMonths(m).toString("MM/yyyy")) << kCfop;
  }
  const QString muitas = dir_.filePath(QStringLiteral("muitas%1.prf").arg(dpi));
  test::WriteFile(muitas, test::ArquivoPrf(body));

  QTreeWidget* list = Filho<QTreeWidget>(*widget_, "ListViewQURs");
  auto verificar = [&](const char* when) {
    const QString at = QStringLiteral("%1 at %2 DPI, %3x%4").arg(when).arg(dpi).arg(widget_->width()).arg(widget_->height());
    for (QWidget* w : widget_->findChildren<QWidget*>()) {
      if (!qobject_cast<QLabel*>(w) && !qobject_cast<QPushButton*>(w)) continue;
      const QSize need = w->sizeHint();
      QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
               qPrintable(QStringLiteral("%1 cut %2: %3x%4 < %5x%6")
                              .arg(w->objectName(), at)
                              .arg(w->width())
                              .arg(w->height())
                              .arg(need.width())
                              .arg(need.height())));
    }
    const QRect box = Filho<QLineEdit>(*widget_, "txtArqPre")->geometry();
    const QRect dots = Filho<QPushButton>(*widget_, "butSelecionarArquivo")->geometry();
    QVERIFY2(dots.right() == box.right() && box.contains(dots), qPrintable(at));
    QVERIFY2(list->geometry().left() == left, qPrintable(at));
    QVERIFY2(widget_->width() - 1 - list->geometry().right() == right, qPrintable(at));
    if (list->columnCount() == 0) return;
    QVERIFY2(!list->horizontalScrollBar()->isVisible(), qPrintable(at));
    const QHeaderView* header = list->header();
    QVERIFY2(header->sectionViewportPosition(2) + header->sectionSize(2) <= list->viewport()->width(), qPrintable(at));
    QVERIFY2(header->sectionSize(2) >= OrlanWidget::Pixels(1700, dpi), qPrintable(at));
  };

  // The window manager may shrink a first window to the screen; the default
  // size is the hint.
  widget_->resize(widget_->sizeHint());
  QTest::qWait(0);
  QVERIFY(widget_->width() >= OrlanWidget::Pixels(10200, dpi));
  QVERIFY(widget_->height() >= OrlanWidget::Pixels(5445, dpi));
  verificar("empty, default size");
  Selecionar(muitas);
  QCOMPARE(list->topLevelItemCount(), 48);
  widget_->resize(widget_->sizeHint());
  QTest::qWait(0);
  QVERIFY(list->verticalScrollBar()->isVisible());
  verificar("listed, default size");
  widget_->resize(widget_->minimumSizeHint());
  QTest::qWait(0);
  verificar("listed, smallest size");
}

void TestWidget::layoutFitsTextAtEveryDpiAndFont_data() {
  QTest::addColumn<int>("dpi");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("family");
  for (int dpi : {96, 120, 144}) {
    QTest::addRow("DejaVu, %d DPI", dpi) << dpi << "/usr/share/fonts/truetype/dejavu" << "DejaVu Sans";
    QTest::addRow("Liberation, %d DPI", dpi) << dpi << "/usr/share/fonts/truetype/liberation" << "Liberation Sans";
  }
}

void TestWidget::layoutFitsTextAtEveryDpiAndFont() {
  QFETCH(int, dpi);
  QFETCH(QString, folder);
  QFETCH(QString, family);
  if (!QFileInfo(folder).isDir()) QSKIP(qPrintable(folder + " is not installed"));
  // A font configuration that knows this one folder only.
  const QString conf = dir_.filePath(QStringLiteral("fonts-%1.conf").arg(QFileInfo(folder).fileName()));
  test::WriteFile(conf, QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                       "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                            .arg(folder, dir_.filePath("fontcache"))
                            .toUtf8());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Offscreen, the font DPI reaches the widgets only without high-DPI scaling.
  env.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
  env.insert("QT_FONT_DPI", QString::number(dpi));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("FONTCONFIG_FILE", conf);
  env.insert("ORLAN_TESTE_DPI", QString::number(dpi));
  env.insert("ORLAN_TESTE_FONTE", family);
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"layoutFitsText"});
  QVERIFY(child.waitForFinished(120000));
  const QString out = QString::fromUtf8(child.readAll());
  QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
  QVERIFY2(out.contains("PASS   : TestWidget::layoutFitsText()"), qPrintable(out));
}

void TestWidget::listAfterCheckRun() {
  QTreeWidget* list = Filho<QTreeWidget>(*widget_, "ListViewQURs");
  QVERIFY(list->isHeaderHidden());
  Selecionar(amostra_);
  QVERIFY(!list->isHeaderHidden());
  QVERIFY(!list->rootIsDecorated());
  QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  QCOMPARE(list->columnCount(), 4);
  QCOMPARE(list->columnWidth(0), 107);  // 1600 twips
  QCOMPARE(list->columnWidth(1), 453);  // 6800
  QVERIFY(list->isColumnHidden(3));
  // The selection stays visible without the focus.
  QCOMPARE(list->palette().color(QPalette::Inactive, QPalette::Highlight),
           list->palette().color(QPalette::Active, QPalette::Highlight));

  // The control's headings and items, as it gives them.
  QCOMPARE(list->topLevelItemCount(), 3);
  for (int c = 0; c < 4; ++c) {
    QCOMPARE(list->headerItem()->text(c), widget_->control().colunas()[c].cabeçalho);
    for (int i = 0; i < 3; ++i) QCOMPARE(list->topLevelItem(i)->text(c), widget_->control().itens()[i].colunas[c]);
  }
  QVERIFY(!(list->topLevelItem(0)->flags() & Qt::ItemIsEditable));
  QCOMPARE(Filho<QLineEdit>(*widget_, "txtArqPre")->text(), amostra_);

  // The user's selection reaches the control, several items at once.
  list->topLevelItem(0)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  QVERIFY(widget_->control().itens()[0].selecionado);
  QVERIFY(!widget_->control().itens()[1].selecionado);
  QVERIFY(widget_->control().itens()[2].selecionado);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->topLevelItem(1)).center());
  QVERIFY(!widget_->control().itens()[0].selecionado);
  QVERIFY(widget_->control().itens()[1].selecionado);

  // A heading's click sorts by its column (the reference by month), a
  // second click the other way; the selection goes along.
  auto clicarCabeçalho = [list](int coluna) {
    QHeaderView* header = list->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(coluna) + 5, header->height() / 2));
  };
  auto coluna = [list](int c) {
    QStringList textos;
    for (int i = 0; i < list->topLevelItemCount(); ++i) textos << list->topLevelItem(i)->text(c);
    return textos;
  };
  clicarCabeçalho(1);
  QCOMPARE(coluna(1), QStringList({"Beta S/A", "Comércio Alfa Ltda", "Comércio Alfa Ltda"}));
  QCOMPARE(coluna(3), QStringList({"3", "1", "2"}));
  QVERIFY(list->topLevelItem(2)->isSelected() && widget_->control().itens()[2].selecionado);
  clicarCabeçalho(2);
  QCOMPARE(coluna(2), QStringList({"03/2006", "03/2006 (ABR/JUN)", "04/2006"}));
  clicarCabeçalho(2);
  QCOMPARE(coluna(2), QStringList({"04/2006", "03/2006 (ABR/JUN)", "03/2006"}));
  QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(0)});
}

// The control's events come out as the widget's signals, each once and in
// its order, synchronously (a slot sees the list drawn as of that event);
// every handler ends with acaoConcluida, also one that raised no event and
// a run that ended early.
void TestWidget::controlEventsBecomeSignals() {
  widget_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(widget_.get()));
  QTreeWidget* list = Filho<QTreeWidget>(*widget_, "ListViewQURs");
  auto* importar = Filho<QPushButton>(*widget_, "butImportar");
  int itens_no_fim = -1;
  connect(widget_.get(), &OrlanWidget::FinalizouLeitura, this, [&] { itens_no_fim = list->topLevelItemCount(); });
  QStringList log = Selecionar(amostra_);
  QCOMPARE(log.first(), QStringLiteral("IniciouLeitura"));
  QCOMPARE(log.mid(log.size() - 2), QStringList({"FinalizouLeitura", "acaoConcluida"}));
  QCOMPARE(itens_no_fim, 3);
  const QString ruim = dir_.filePath("ruim.prf");
  test::WriteFile(ruim, "PRF|1|x\nFIM|9\n");
  log = Selecionar(ruim);
  QCOMPARE(log.count("msg"), 1);  // the checker's report
  QCOMPARE(log.last(), QStringLiteral("acaoConcluida"));
  QCOMPARE(itens_no_fim, 0);
  // A name that does not exist: its message, the dialog again, no event.
  log_.clear();
  dialogs_->queueFile(dir_.filePath("nao-existe.prf"));
  dialogs_->queueCancel();
  QTest::mouseClick(Filho<QPushButton>(*widget_, "butSelecionarArquivo"), Qt::LeftButton);
  QCOMPARE(log_, QStringList({"msg", "acaoConcluida"}));

  Selecionar(amostra_);
  list->selectAll();
  log_.clear();
  QTest::mouseClick(importar, Qt::LeftButton);
  QStringList expected{"IniciouImportacao"};
  for (int i = 0; i < 3 * 10; ++i) expected << "NoMeio";  // ten steps a document
  expected << "msg" << "FinalizouImportacao" << "acaoConcluida";
  QCOMPARE(log_, expected);
  QCOMPARE(widget_->control().resumo().importados, 3);
  // The import does not touch the list or its selection.
  QCOMPARE(list->selectedItems().size(), 3);
  // Again: the first return now exists, and Cancel at the question ends the run.
  dialogs_->queueAnswer(kRespostaCancelar);
  log_.clear();
  QTest::mouseClick(importar, Qt::LeftButton);
  QCOMPARE(log_.first(), QStringLiteral("IniciouImportacao"));
  QVERIFY(!log_.contains("FinalizouImportacao"));
  QCOMPARE(log_.last(), QStringLiteral("acaoConcluida"));

  // Fechar and nothing else; the widget keeps working afterwards.
  log_.clear();
  QTest::keyClick(widget_.get(), Qt::Key_F, Qt::AltModifier);
  QTRY_COMPARE(log_, QStringList({"Fechar", "acaoConcluida"}));
  QVERIFY(Selecionar(amostra_).contains("FinalizouLeitura"));
}

void TestWidget::referenceBoxMaskAndNotifications() {
  QLineEdit* box = Filho<QLineEdit>(*widget_, "txtRef");
  QCOMPARE(box->inputMask(), QStringLiteral("99/9999;_"));
  QCOMPARE(box->displayText(), QStringLiteral("__/____"));
  QVERIFY(box->alignment() & Qt::AlignRight);

  Selecionar(amostra_);
  QTreeWidget* list = Filho<QTreeWidget>(*widget_, "ListViewQURs");
  QCOMPARE(list->topLevelItemCount(), 3);
  list->topLevelItem(1)->setSelected(true);

  // Every change reaches the control; the first digit already clears the
  // selection, and a half-typed month leaves the list alone.
  box->setFocus();
  box->home(false);
  QTest::keyClicks(box, "03");
  QCOMPARE(box->displayText(), QStringLiteral("03/____"));
  QCOMPARE(widget_->control().txtRefTexto(), QStringLiteral("03/____"));
  QCOMPARE(list->selectedItems().size(), 0);
  QVERIFY(!widget_->control().itens()[1].selecionado);
  QCOMPARE(list->topLevelItemCount(), 3);

  QTest::keyClicks(box, "2006");
  QCOMPARE(widget_->control().txtRefTexto(), QStringLiteral("03/2006"));
  QCOMPARE(widget_->control().txtRefEntrada(), QStringLiteral("032006"));
  QCOMPARE(list->topLevelItemCount(), 2);
  QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("03/2006 (ABR/JUN)"));

  box->selectAll();
  QTest::keyClick(box, Qt::Key_Backspace);
  QCOMPARE(box->displayText(), QStringLiteral("__/____"));
  QCOMPARE(widget_->control().txtRefTexto(), QStringLiteral("__/____"));
  QCOMPARE(list->topLevelItemCount(), 3);

  // A click anywhere in the empty box: the month starts at its first digit.
  for (const QPoint& onde : {box->rect().center(), QPoint(box->width() - 3, box->height() / 2)}) {
    box->clear();
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, onde);
    QTest::keyClicks(box, "032024");
    QCOMPARE(box->displayText(), QStringLiteral("03/2024"));
  }
  box->clear();
}

// Qt's message boxes, in Portuguese, answer as the control asks.
void TestWidget::messageBoxAnswersAndCheckBox() {
  QCOMPARE(QLocale().name(), QStringLiteral("pt_BR"));
  QtDialogs dialogs(widget_.get());
  const QString caixa = QStringLiteral("Também para os próximos");
  QStringList texts;
  QuandoAbrir<QMessageBox>([caixa, &texts](QMessageBox* box) {
    for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) texts << box->button(b)->text().remove('&');
    QCOMPARE(box->windowTitle(), QStringLiteral("Atenção!"));
    QCOMPARE(box->text(), QStringLiteral("Já existe.\n\nSubstituir?"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
    QVERIFY(box->checkBox() != nullptr);
    QCOMPARE(box->checkBox()->text(), caixa);
    QVERIFY(!box->checkBox()->isChecked());
    box->checkBox()->setChecked(true);
    box->button(QMessageBox::No)->click();
  });
  const MessageReply r = dialogs.showMessage(
      MessageRequest{"Já existe.\r\n\r\nSubstituir?", "Atenção!", kEstiloCriticoSimNaoCancelar, caixa, QString()});
  QCOMPARE(r.answer, int(kRespostaNao));
  QVERIFY(r.checked);
  QCOMPARE(texts, QStringList({"Sim", "Não", "Cancelar"}));

  // Escape on the question is Cancel; on a plain message it is OK.
  QuandoAbrir<QMessageBox>([](QMessageBox* box) {
    QVERIFY(box->checkBox() == nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QCOMPARE(dialogs.message("Substituir?", "Atenção!", kEstiloCriticoSimNaoCancelar), int(kRespostaCancelar));
  QuandoAbrir<QMessageBox>([](QMessageBox* box) {
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QCOMPARE(dialogs.message("Pronto.", "Sucesso!", kEstiloOk), int(kRespostaOk));
}

void TestWidget::databaseChoiceCheckedBeforeTaken() {
  DiálogoBancoAtual dialog(widget_.get());
  auto* file = Filho<QLineEdit>(dialog, "arquivo");
  auto* address = Filho<QLineEdit>(dialog, "endereco");
  QCOMPARE(file->text(), db_path_);  // the current setting
  dialog.show();
  QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);

  // A choice that does not open: the reason, and the dialog stays.
  const QString texto = dir_.filePath("texto.db");
  test::WriteFile(texto, "isto não é um banco de dados");
  const QStringList bad = {dir_.filePath("nao-existe.db"), texto};
  for (const QString& name : bad) {
    QTest::keyClick(file, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(file, name);
    QString shown;
    QuandoAbrir<QMessageBox>([&shown](QMessageBox* box) {
      shown = box->text();
      box->accept();
    });
    ok->click();
    QVERIFY2(shown.contains(name), qPrintable(shown));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }
  // An address's password is used, but never shown.
  QTest::keyClicks(address, "postgresql://fiscal:segredo-123@127.0.0.1:1/selmar");
  QCOMPARE(dialog.nome(), QStringLiteral("postgresql://fiscal:segredo-123@127.0.0.1:1/selmar"));
  QString shown;
  QuandoAbrir<QMessageBox>([&shown](QMessageBox* box) {
    shown = box->text();
    box->accept();
  });
  ok->click();
  QVERIFY2(shown.contains("postgresql://fiscal@127.0.0.1:1/selmar") && !shown.contains("segredo"), qPrintable(shown));

  // A current database opens: the dialog is accepted with it.
  const QString other = dir_.filePath("escolhido.db");
  test::CreateCurrentDatabase(other);
  QTest::keyClick(file, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(file, other);
  ok->click();
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(dialog.nome(), other);
}

void TestWidget::fileDialogEntriesAndCancel() {
  FileDialogRequest request;
  request.filters = {{"Todos os arquivos (*.*)", "*.*"}, {"(*.prf)", "*.prf"}, {" (*.prf)", "*.prf"}};
  request.filter_index = 3;
  request.file_name = amostra_;
  QCOMPARE(FiltrosDoDiálogo(request), QStringList({"Todos os arquivos (*.*)", "(*.prf)", " (*.prf)"}));

  QtDialogs dialogs(widget_.get());
  QuandoAbrir<QFileDialog>([](QFileDialog* d) {
    QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!d->testOption(QFileDialog::ReadOnly));
    QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(d->nameFilters().size(), 3);
    QComboBox* combo = d->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(combo != nullptr);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), 2);
    static_cast<QDialog*>(d)->accept();
  });
  FileDialogReply r = dialogs.openFile(request);
  QVERIFY(!r.cancelled);
  QCOMPARE(r.path, amostra_);

  // A name typed relative to the dialog's folder comes back absolute, even
  // when no such file exists (the control checks that itself).
  request.file_name.clear();
  QuandoAbrir<QFileDialog>([this](QFileDialog* d) {
    d->setDirectory(dir_.path());
    QLineEdit* name = d->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name != nullptr);
    name->setText("novo.prf");  // as typed by the user
    static_cast<QDialog*>(d)->accept();
  });
  r = dialogs.openFile(request);
  QVERIFY(!r.cancelled);
  QCOMPARE(r.path, dir_.filePath("novo.prf"));

  QString botões;
  QuandoAbrir<QFileDialog>([&botões](QFileDialog* d) {
    for (QPushButton* b : d->findChildren<QPushButton*>()) botões += b->text().remove('&') + '|';
    d->reject();
  });
  r = dialogs.openFile(request);
  QVERIFY(r.cancelled);
  QVERIFY(r.path.isEmpty());
  QVERIFY2(botões.contains("Cancelar|"), qPrintable(botões));
}

// The window of orlan: its status bar tells what the year limit hides; its
// menu changes the limit and the database, and the window keeps its size,
// its list and the selection.
void TestWidget::windowKeepsItsListAndTellsTheYearLimit() {
  const QString atual = dir_.filePath("limite2005.db");
  test::CreateCurrentDatabase(atual, "2005");
  test::WriteDbAtual(atual);
  const QString prf = dir_.filePath("anos.prf");
  QStringList linhas{test::LinhaContribuinte("110042490114", "Comércio Alfa Ltda")};
  for (const char* mês : {"11/2005", "12/2005", "01/2006", "02/2006"}) linhas << test::LinhaQur("110042490114", "01", mês) << kCfop;
  test::WriteFile(prf, test::ArquivoPrf(linhas));

  ScriptedDialogs dialogs;
  JanelaPrincipal janela(&dialogs, dir_.filePath("componente-janela"), QString());
  janela.show();
  QVERIFY(QTest::qWaitForWindowExposed(&janela));
  janela.resize(janela.sizeHint() + QSize(40, 60));
  const QSize tamanho = janela.size();
  auto* status = Filho<QLabel>(janela, "mensagem");
  auto* lista = Filho<QTreeWidget>(janela, "ListViewQURs");
  auto* ref = Filho<QLineEdit>(janela, "txtRef");
  dialogs.queueFile(prf);
  Filho<QPushButton>(janela, "butSelecionarArquivo")->click();
  QCOMPARE(lista->topLevelItemCount(), 2);
  QCOMPARE(status->text(), QStringLiteral("2 documento(s) na lista; 2 declarações posteriores a 2005 não aparecem na "
                                          "lista (ano limite do banco atual)"));
  ref->setText("12/2005");
  QCOMPARE(status->text(), QStringLiteral("1 documento(s) na lista"));
  ref->setText("01/2006");
  QCOMPARE(lista->topLevelItemCount(), 0);
  QCOMPARE(status->text(), QStringLiteral("Lista vazia: a declaração da referência 01/2006 é posterior a 2005 (ano "
                                          "limite do banco atual)"));

  QuandoAbrir<QInputDialog>([](QInputDialog* d) {
    QCOMPARE(d->intValue(), 2005);
    d->setIntValue(2006);
    d->accept();
  });
  Filho<QAction>(janela, "mudarAnoLimite")->trigger();
  QCOMPARE(test::OpenExisting(atual)->scalar("SELECT RefLimite FROM tblPerola").toString(), QStringLiteral("2006"));
  QCOMPARE(lista->topLevelItemCount(), 1);
  QCOMPARE(status->text(), QStringLiteral("1 documento(s) na lista"));

  ref->clear();
  QCOMPARE(lista->topLevelItemCount(), 4);
  lista->topLevelItem(3)->setSelected(true);
  const QString outro = dir_.filePath("outro-janela.db");
  test::CreateCurrentDatabase(outro);
  QuandoAbrir<QDialog>([&outro](QDialog* d) {
    Filho<QLineEdit>(*d, "arquivo")->setText(outro);
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  Filho<QAction>(janela, "escolherBanco")->trigger();
  QCOMPARE(QSettings("Selmar", "Selmar").value("DB/DbAtual").toString(), outro);
  QVERIFY(janela.windowTitle().endsWith(QStringLiteral("banco atual: ") + outro));
  QCOMPARE(janela.size(), tamanho);
  QCOMPARE(Filho<QLineEdit>(janela, "txtArqPre")->text(), prf);
  QCOMPARE(lista->topLevelItemCount(), 4);
  QCOMPARE(lista->selectedItems(), QList<QTreeWidgetItem*>{lista->topLevelItem(3)});
  QCOMPARE(status->text(), QStringLiteral("4 documento(s) na lista"));
  lista->selectAll();
  QTest::mouseClick(Filho<QPushButton>(janela, "butImportar"), Qt::LeftButton);
  QCOMPARE(test::Count(*test::OpenExisting(outro), "tblQUR"), 4);
  QCOMPARE(test::Count(*test::OpenExisting(atual), "tblQUR"), 0);
}

// A new user's window: "..." offers to choose or create the current
// database instead of a file dialog that leads nowhere; the status bar
// follows every action, and a question shows the document it is about.
void TestWidget::windowWithoutDatabaseAndItsStatusBar() {
  test::WriteDbAtual(QString());
  ScriptedDialogs dialogs;
  JanelaPrincipal janela(&dialogs, dir_.filePath("componente-novo"), QString());
  janela.show();
  QVERIFY(QTest::qWaitForWindowExposed(&janela));
  auto* status = Filho<QLabel>(janela, "mensagem");
  auto* progresso = Filho<QLabel>(janela, "progresso");
  auto* lista = Filho<QTreeWidget>(janela, "ListViewQURs");
  auto* pontos = Filho<QPushButton>(janela, "butSelecionarArquivo");
  const QString escolha = QStringLiteral("Escolha ou crie o banco atual no menu Banco de dados.");
  QCOMPARE(status->text(), escolha);

  QString oferta;
  QuandoAbrir<QMessageBox>([&oferta](QMessageBox* b) {
    oferta = b->text();
    b->button(QMessageBox::Cancel)->click();
  });
  dialogs.queueFile(amostra_);
  pontos->click();
  QVERIFY2(oferta.contains("Banco de dados") && !oferta.contains("DbAtual"), qPrintable(oferta));
  QVERIFY(dialogs.fileDialogs().empty() && dialogs.messages().empty());
  QCOMPARE(status->text(), escolha);

  // Created from the offer: a name without a suffix gets ".db", and the
  // click goes on to the file.
  QuandoAbrir<QMessageBox>([this](QMessageBox* b) {
    QuandoAbrir<QFileDialog>([this](QFileDialog* d) {
      d->setDirectory(dir_.path());
      QLineEdit* nome = Filho<QLineEdit>(*d, "fileNameEdit");
      nome->setText("primeiro");  // as typed by the user, who then presses Enter
      QTest::keyClick(nome, Qt::Key_Return);
    });
    for (QAbstractButton* botão : b->buttons()) {
      if (botão->text() == QStringLiteral("Criar um banco novo...")) botão->click();
    }
  });
  pontos->click();
  const QString novo = dir_.filePath("primeiro.db");
  QCOMPARE(QSettings("Selmar", "Selmar").value("DB/DbAtual").toString(), novo);
  QCOMPARE(test::Count(*test::OpenExisting(novo), "tblQUR"), 0);
  QCOMPARE(lista->topLevelItemCount(), 3);
  QCOMPARE(status->text(), QStringLiteral("3 documento(s) na lista"));

  lista->selectAll();
  QTest::mouseClick(Filho<QPushButton>(janela, "butImportar"), Qt::LeftButton);
  QCOMPARE(status->text(), QStringLiteral("Importação concluída: 3 importado(s), 0 substituído(s), 0 ignorado(s)"));
  QVERIFY(!progresso->isVisible());
  QStringList na_pergunta;
  dialogs.setObserver([&](const MessageRequest& m) {
    if (m.style == kEstiloCriticoSimNaoCancelar) na_pergunta << progresso->text();
  });
  dialogs.queueAnswer(kRespostaNao);
  dialogs.queueAnswer(kRespostaCancelar);
  QTest::mouseClick(Filho<QPushButton>(janela, "butImportar"), Qt::LeftButton);
  QCOMPARE(na_pergunta, QStringList({"documento 1 de 3", "documento 2 de 3"}));
  QCOMPARE(status->text(), QStringLiteral("Importação interrompida: 0 importado(s), 0 substituído(s), 1 ignorado(s)"));
  QVERIFY(!progresso->isVisible());

  // A rejected file, then a pick cancelled: the emptied list is told.
  const QString ruim = dir_.filePath("ruim-janela.prf");
  test::WriteFile(ruim, "PRF|1|x\nFIM|9\n");
  dialogs.queueFile(ruim);
  pontos->click();
  QCOMPARE(status->text(), QStringLiteral("Lista vazia: o arquivo não foi aceito."));
  dialogs.queueFile(amostra_);
  pontos->click();
  dialogs.queueCancel();
  pontos->click();
  QCOMPARE(lista->topLevelItemCount(), 0);
  QCOMPARE(status->text(), QStringLiteral("Escolha o arquivo pré-formatado com o botão \"...\"."));
  test::WriteDbAtual(db_path_);
}

// The window's list of the last imports: a replaced return is restorable
// from its line, and restoring it asks before it replaces the one there.
void TestWidget::windowListsImportsAndRestoresAReplacedOne() {
  QStringList prfs;
  for (const QString semente : {"1", "2"}) {
    prfs << dir_.filePath("semente" + semente + ".prf");
    const test::ProcessResult gerado = test::Run(
        test::ProgramPath("orlan-prf-gen"),
        {"--output", prfs.back(), "--force", "--taxpayers", "1", "--months", "2", "--rows", "3", "--seed", semente});
    QVERIFY2(gerado.exit_code == 0, qPrintable(gerado.err));
  }
  // Every header but its key, by IE and month.
  auto cabeçalhos = [this] {
    QStringList linhas;
    auto db = test::OpenExisting(db_path_);
    QStringList campos;
    for (Recordset c = db->openQuery("SELECT name FROM pragma_table_info('tblQUR') WHERE name <> 'NroQUR' ORDER BY cid");
         !c.eof(); c.moveNext()) {
      campos << c.value("name").toString();
    }
    for (Recordset r = db->openQuery("SELECT * FROM tblQUR ORDER BY IE, Ref1"); !r.eof(); r.moveNext()) {
      QStringList valores;
      for (const QString& f : campos) valores << r.value(f.toStdString()).toString();
      linhas << valores.join('|');
    }
    return linhas;
  };
  ScriptedDialogs dialogs;
  JanelaPrincipal janela(&dialogs, dir_.filePath("componente-historico"), QString());
  janela.show();
  QVERIFY(QTest::qWaitForWindowExposed(&janela));
  auto* últimas = Filho<QAction>(janela, "ultimasImportacoes");
  QuandoAbrir<QDialog>([](QDialog* d) {
    QCOMPARE(d->windowTitle(), QStringLiteral("Últimas importações"));
    QVERIFY(d->findChild<QTreeWidget*>() == nullptr);
    QVERIFY(Filho<QLabel>(*d, "semHistorico")->text().contains("não tem importações registradas"));
  });
  últimas->trigger();

  auto importar = [&](const QString& prf) {
    dialogs.queueFile(prf);
    Filho<QPushButton>(janela, "butSelecionarArquivo")->click();
    Filho<QTreeWidget>(janela, "ListViewQURs")->selectAll();
    Filho<QPushButton>(janela, "butImportar")->click();
  };
  importar(prfs[0]);
  const QStringList primeiros = cabeçalhos();
  dialogs.queueAnswer(kRespostaSim);
  dialogs.queueAnswer(kRespostaSim);
  importar(prfs[1]);
  const QStringList segundos = cabeçalhos();
  QCOMPARE(segundos.size(), 2);
  QVERIFY(primeiros[0] != segundos[0] && primeiros[1] != segundos[1]);

  // Newest run first: its two lines name the archived returns; the first
  // run's, none.
  QString referência;
  QuandoAbrir<QDialog>([&referência, &prfs](QDialog* d) {
    auto* tabela = Filho<QTreeWidget>(*d, "historico");
    auto* restaurar = Filho<QPushButton>(*d, "restaurar");
    QCOMPARE(tabela->headerItem()->text(10), QStringLiteral("Restaurável"));
    QCOMPARE(tabela->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
      QTreeWidgetItem* linha = tabela->topLevelItem(i);
      QCOMPARE(linha->text(4), prfs[i < 2 ? 1 : 0]);
      QCOMPARE(linha->text(7), QString(i < 2 ? "substituído" : "importado"));
      QCOMPARE(linha->text(10).isEmpty(), i >= 2);
      tabela->setCurrentItem(linha);
      QCOMPARE(restaurar->isEnabled(), i < 2);
    }
    tabela->setCurrentItem(tabela->topLevelItem(1));
    referência = tabela->topLevelItem(1)->text(6);
    restaurar->click();
  });
  dialogs.clear();
  dialogs.queueAnswer(kRespostaSim);
  últimas->trigger();
  QVERIFY(!dialogs.messages().empty());
  QCOMPARE(dialogs.messages().front().style, int(kEstiloCriticoSimNaoCancelar));
  // The restored month's header is the first file's again; the other stays.
  QStringList esperados = segundos;
  const int restaurado = referência == "01/2006" ? 0 : 1;
  esperados[restaurado] = primeiros[restaurado];
  QCOMPARE(cabeçalhos(), esperados);
  QCOMPARE(test::OpenExisting(db_path_)
               ->scalar("SELECT count(*) FROM \"tblHistóricoImportação\" WHERE \"Resultado\" = 'restaurado'")
               .toInt(),
           1);
  QVERIFY(Filho<QLabel>(janela, "mensagem")->text().startsWith("Importação concluída"));
}

QTEST_MAIN(TestWidget)
#include "test_widget.moc"

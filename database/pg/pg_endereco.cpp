#include "database/pg/pg_endereco.h"

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace orlan {

namespace {

struct OpçõesDeleter {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using OpçõesPtr = std::unique_ptr<PQconninfoOption, OpçõesDeleter>;

const QRegularExpression& EsquemaUri() {
  static const QRegularExpression re(QStringLiteral("postgres(ql)?://"), QRegularExpression::CaseInsensitiveOption);
  return re;
}

bool ÉSegredo(const std::string& chave) { return chave == "password" || chave == "sslpassword"; }

Status Inválido(const std::string& motivo) {
  return Status(kErrCannotOpen, "Endereço inválido do servidor PostgreSQL: " + motivo + ".");
}

// The first query parameter of `uri` that libpq does not know, if it has a
// plain name; empty otherwise. The query is found as libpq finds it: the
// user's part ends at the first "@" met before any "/", and a "?" inside it
// belongs to the password.
QString ParâmetroDesconhecido(const QString& uri) {
  int início = uri.indexOf(QStringLiteral("://")) + 3;
  int i = início;
  while (i < uri.size() && uri[i] != QLatin1Char('@') && uri[i] != QLatin1Char('/')) ++i;
  if (i < uri.size() && uri[i] == QLatin1Char('@')) início = i + 1;
  const int consulta = uri.indexOf(QLatin1Char('?'), início);
  if (consulta < 0) return QString();
  QSet<QString> conhecidos = {QStringLiteral("ssl")};
  const OpçõesPtr padrões(PQconndefaults());
  for (const PQconninfoOption* o = padrões.get(); o != nullptr && o->keyword != nullptr; ++o) {
    conhecidos.insert(QString::fromUtf8(o->keyword));
  }
  static const QRegularExpression nome_simples(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  for (const QString& par : uri.mid(consulta + 1).split(QLatin1Char('&'))) {
    const QString chave = QUrl::fromPercentEncoding(par.section(QLatin1Char('='), 0, 0).toUtf8());
    if (!conhecidos.contains(chave)) return nome_simples.match(chave).hasMatch() ? chave : QString();
  }
  return QString();
}

// Why libpq could not read `texto`, in our words.
Status NãoLido(const QString& texto, bool uri) {
  if (!uri) return Inválido("não segue a forma palavra-chave=valor (por exemplo host=servidor dbname=banco)");
  const QString desconhecido = ParâmetroDesconhecido(texto);
  if (!desconhecido.isEmpty()) return Inválido("o parâmetro \"" + desconhecido.toStdString() + "\" não é conhecido");
  return Inválido("não segue a forma postgresql://usuário:senha@servidor:porta/banco (na senha, escreva % como %25)");
}

// Parts that only a password spilling out of its place gives: libpq ends the
// user's part at a "/", and at the first "@".
Status Conferir(const std::vector<std::pair<std::string, std::string>>& opções) {
  static const QRegularExpression portas(QStringLiteral("^[0-9]*(,[0-9]*)*$"));
  for (const auto& [chave, valor] : opções) {
    if (chave == "port" && !portas.match(QString::fromStdString(valor)).hasMatch()) {
      return Inválido("a porta não é um número (numa senha, escreva / como %2F e @ como %40)");
    }
  }
  for (const auto& [chave, valor] : opções) {
    if ((chave == "host" || chave == "hostaddr" || chave == "dbname") && valor.find('@') != std::string::npos) {
      return Inválido("há um @ fora do lugar (numa senha, escreva @ como %40 e / como %2F)");
    }
  }
  return Status::OK();
}

QString Codificar(const std::string& valor, const QByteArray& livres = QByteArray()) {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(valor), livres));
}

// The URI of `opções` without its secrets. Hosts go in the URI's own place
// when they can (names and addresses, each with its port or none);
// socket folders and lists of uneven length go in the query.
QString Reconstruir(const QString& esquema, const std::vector<std::pair<std::string, std::string>>& opções) {
  std::string usuário, hosts, portas, banco;
  QStringList consulta;
  for (const auto& [chave, valor] : opções) {
    if (ÉSegredo(chave)) continue;
    if (chave == "user") {
      usuário = valor;
    } else if (chave == "host") {
      hosts = valor;
    } else if (chave == "port") {
      portas = valor;
    } else if (chave == "dbname") {
      banco = valor;
    } else {
      consulta << QString::fromStdString(chave) + QLatin1Char('=') + Codificar(valor, "/:,");
    }
  }
  const QStringList lista_hosts = QString::fromStdString(hosts).split(QLatin1Char(','));
  const QStringList lista_portas =
      portas.empty() ? QStringList() : QString::fromStdString(portas).split(QLatin1Char(','));
  const bool na_autoridade = !hosts.empty() && hosts.find('/') == std::string::npos &&
                             (lista_portas.isEmpty() || lista_portas.size() == lista_hosts.size());
  QString autoridade;
  if (na_autoridade) {
    QStringList partes;
    for (int i = 0; i < lista_hosts.size(); ++i) {
      const QString& h = lista_hosts[i];
      // An IPv6 address goes in brackets.
      QString parte =
          h.contains(QLatin1Char(':')) ? QLatin1Char('[') + h + QLatin1Char(']') : Codificar(h.toStdString());
      if (i < lista_portas.size() && !lista_portas[i].isEmpty()) parte += QLatin1Char(':') + lista_portas[i];
      partes << parte;
    }
    autoridade = partes.join(QLatin1Char(','));
  } else {
    QStringList antes;
    if (!hosts.empty()) antes << QStringLiteral("host=") + Codificar(hosts, "/:,");
    if (!portas.empty()) antes << QStringLiteral("port=") + Codificar(portas, ",");
    consulta = antes + consulta;
  }
  QString uri = esquema + QStringLiteral("://");
  if (!usuário.empty()) uri += Codificar(usuário) + QLatin1Char('@');
  uri += autoridade;
  if (!banco.empty() || !consulta.isEmpty()) uri += QLatin1Char('/') + Codificar(banco);
  if (!consulta.isEmpty()) uri += QLatin1Char('?') + consulta.join(QLatin1Char('&'));
  return uri;
}

}  // namespace

Status LerPgEndereço(const QString& texto, PgEndereço* out) {
  QString limpo = texto.trimmed();
  // libpq knows its schemes in small letters only; people paste them in any.
  const QRegularExpressionMatch esquema = EsquemaUri().match(limpo);
  const bool uri = esquema.hasMatch() && esquema.capturedStart() == 0;
  if (uri) limpo.replace(0, esquema.capturedLength(), esquema.captured().toLower());
  QRegularExpressionMatchIterator esquemas = EsquemaUri().globalMatch(limpo);
  int endereços = 0;
  for (; esquemas.hasNext(); esquemas.next()) ++endereços;
  if (endereços > 1) return Inválido("há mais de um endereço");

  char* erro = nullptr;
  const OpçõesPtr lidas(PQconninfoParse(limpo.toUtf8().constData(), &erro));
  // libpq's text quotes what it could not read, password included.
  if (erro != nullptr) PQfreemem(erro);
  if (!lidas) return NãoLido(limpo, uri);

  PgEndereço e;
  for (const PQconninfoOption* o = lidas.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    e.opções.emplace_back(o->keyword, o->val);
    if (ÉSegredo(o->keyword) && *o->val != '\0') e.segredos.emplace_back(o->val);
  }
  const Status conferido = Conferir(e.opções);
  if (!conferido.ok()) return conferido;
  e.semSenha = Reconstruir(uri ? esquema.captured().toLower().chopped(3) : QStringLiteral("postgresql"), e.opções);
  *out = std::move(e);
  return Status::OK();
}

QString PgNomeSemSenha(const QString& texto) {
  PgEndereço endereço;
  if (!LerPgEndereço(texto, &endereço).ok()) return QStringLiteral("(endereço inválido)");
  return endereço.semSenha;
}

}  // namespace orlan

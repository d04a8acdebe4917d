/*
 * Registers the custom URL scheme and answers its requests from the asset store. Registration has
 * to come before any request; after that, requestStarted looks up the decoded path and replies
 * with the asset, or fails the job as not found for another host or an unknown path.
 */
#include "framework/scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace shell {

void register_asset_scheme(const std::string& name) {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(name));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// The store is kept by reference and must outlive this handler.
AssetSchemeHandler::AssetSchemeHandler(const AssetStore& store,
                                       std::function<std::string(const std::string&)> policy_for, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), store_(store), policy_for_(std::move(policy_for)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String("localhost")) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto asset = store_.serve(url.path(QUrl::FullyDecoded).toStdString());
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // A prefix test, so "text/html; charset=utf-8" also gets the policy.
  std::string body = asset->content_type.rfind("text/html", 0) == 0
                         ? insert_policy(asset->body, policy_for_(asset->key))
                         : std::move(asset->body);
  // The job owns the buffer, which must stay readable after this method returns.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(body));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->content_type), buffer);
}

}  // namespace shell

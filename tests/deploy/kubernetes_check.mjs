// Checks Kubernetes manifests offline: every document against its kind's schema (kubernetes-models),
// then what the schemas cannot see: selectors that match the pods, ports and volumes that are
// named where they are used, the Secret and the Deployment that others refer to, a grace period
// that covers the stop, no service-account token, a disruption budget for every Deployment, and no
// Service publishing the metrics port.
//   node kubernetes_check.mjs NODE_MODULES FILE...
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const [modulesDir, ...files] = process.argv.slice(2);
const YAML = createRequire(path.join(modulesDir, "x.js"))("yaml");
const model = async (file, name) =>
  (await import(pathToFileURL(path.join(modulesDir, "kubernetes-models", file + ".js")).href))[name];
const models = {
  "v1/Secret": () => model("v1/Secret", "Secret"),
  "v1/Service": () => model("v1/Service", "Service"),
  "apps/v1/Deployment": () => model("apps/v1/Deployment", "Deployment"),
  "autoscaling/v2/HorizontalPodAutoscaler": () =>
    model("autoscaling/v2/HorizontalPodAutoscaler", "HorizontalPodAutoscaler"),
  "batch/v1/Job": () => model("batch/v1/Job", "Job"),
  "policy/v1/PodDisruptionBudget": () => model("policy/v1/PodDisruptionBudget", "PodDisruptionBudget"),
};

const problems = [];
const documents = [];
for (const file of files) {
  for (const document of YAML.parseAllDocuments(fs.readFileSync(file, "utf8"))) {
    if (document.errors.length) problems.push(`${file}: ${document.errors[0].message}`);
    const object = document.toJSON();
    if (!object) continue;
    const key = `${object.apiVersion}/${object.kind}`;
    const where = `${file}: ${object.kind} ${object.metadata && object.metadata.name}`;
    if (!models[key]) {
      problems.push(`${where}: no schema known for ${key}`);
      continue;
    }
    try {
      new (await models[key]())(object).validate();
    } catch (e) {
      problems.push(`${where}: ${e.message}`);
    }
    documents.push({ where, object });
  }
}

const find = (kind, name) => documents.find((d) => d.object.kind === kind && d.object.metadata.name === name);
const matches = (selector, labels) =>
  Object.entries(selector || {}).every(([k, v]) => labels && labels[k] === v);

for (const { where, object } of documents) {
  if (object.kind === "Deployment") {
    const pod = object.spec.template;
    if (!matches(object.spec.selector.matchLabels, pod.metadata.labels))
      problems.push(`${where}: the selector does not match the pod's labels`);
    const volumes = new Set((pod.spec.volumes || []).map((v) => v.name));
    for (const v of pod.spec.volumes || [])
      if (v.secret && !find("Secret", v.secret.secretName))
        problems.push(`${where}: volume ${v.name} needs the Secret ${v.secret.secretName}, which is not given`);
    for (const c of [...(pod.spec.initContainers || []), ...pod.spec.containers]) {
      for (const m of c.volumeMounts || [])
        if (!volumes.has(m.name)) problems.push(`${where}: ${c.name} mounts the unknown volume ${m.name}`);
      const ports = new Set((c.ports || []).map((p) => p.name));
      for (const probe of ["startupProbe", "readinessProbe", "livenessProbe"]) {
        const port = c[probe] && c[probe].httpGet && c[probe].httpGet.port;
        if (typeof port === "string" && !ports.has(port))
          problems.push(`${where}: ${c.name}'s ${probe} names the unknown port ${port}`);
      }
      if (!c.resources || !c.resources.requests || !c.resources.limits)
        problems.push(`${where}: ${c.name} has no requests and limits`);
    }
    // localocr stops within --recognition-timeout plus --timeout of SIGTERM, which comes after
    // the preStop hook; the grace period covers both.
    const grace = pod.spec.terminationGracePeriodSeconds || 30;
    for (const c of pod.spec.containers) {
      const args = c.args || [];
      const option = (name, otherwise) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : otherwise);
      const command = c.lifecycle && c.lifecycle.preStop && c.lifecycle.preStop.exec && c.lifecycle.preStop.exec.command;
      const preStop = command && command[0] === "sleep" ? Number(command[1]) : 0;
      const stop = preStop + option("--recognition-timeout", 60) + option("--timeout", 10);
      if (grace <= stop)
        problems.push(`${where}: a grace of ${grace} s does not cover the ${stop} s a stop may take`);
    }
    if (pod.spec.automountServiceAccountToken !== false)
      problems.push(`${where}: the pods get a service-account token they never use`);
    const budget = documents.find(
      (d) => d.object.kind === "PodDisruptionBudget" && matches(d.object.spec.selector.matchLabels, pod.metadata.labels));
    if (!budget) problems.push(`${where}: no PodDisruptionBudget keeps pods serving during drains`);
    else if (!(budget.object.spec.minAvailable < object.spec.replicas))
      problems.push(`${where}: the PodDisruptionBudget lets no pod be evicted`);
  }
  if (object.kind === "Service") {
    const targets = documents.filter(
      (d) => d.object.kind === "Deployment" && matches(object.spec.selector, d.object.spec.template.metadata.labels));
    if (!targets.length) problems.push(`${where}: selects no pod of the given Deployments`);
    for (const port of object.spec.ports) {
      if (port.targetPort === "metrics" || port.port === 8781)
        problems.push(`${where}: port ${port.name} publishes the metrics`);
      for (const d of targets)
        if (typeof port.targetPort === "string" &&
            !d.object.spec.template.spec.containers.some((c) => (c.ports || []).some((p) => p.name === port.targetPort)))
          problems.push(`${where}: port ${port.name} targets ${port.targetPort}, which no container names`);
    }
  }
  if (object.kind === "HorizontalPodAutoscaler") {
    const target = object.spec.scaleTargetRef;
    const deployment = find(target.kind, target.name);
    if (!deployment) problems.push(`${where}: scales ${target.kind} ${target.name}, which is not given`);
    else if (object.spec.minReplicas > deployment.object.spec.replicas)
      problems.push(`${where}: minReplicas is above the Deployment's replicas`);
  }
}

if (!documents.length) problems.push("no manifests given");
for (const p of problems) console.error(p);
console.log(`${documents.length} documents checked, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
